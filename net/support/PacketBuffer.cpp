// Packet buffers: records, sharing, cutting and wrapping fragments, moving span edges, copies
// and checksums.
#include "net/support/PacketBuffer.h"

#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"

namespace {

// A record that is not ours means memory is already corrupt: stop rather than spread it.
void CheckPacket(const PacketBuffer *Packet) {
  if (Packet == nullptr || Packet->Signature != kPacketBufferSignature) {
    __builtin_trap();
  }
}

void CheckVector(const PacketVector *Vector) {
  if (Vector == nullptr || Vector->Signature != kPacketVectorSignature) {
    __builtin_trap();
  }
}

void ReleaseIfHeld(VOID *Buffer) {
  if (Buffer != nullptr) {
    ReleasePool(Buffer);
  }
}

// The record and its SpanCount spans share one pool allocation, so a single ReleasePool frees
// both. Zeroing leaves Vector null, TotalSize 0 and the spans empty; the caller fills them in and
// holds the one reference.
PacketBuffer *NewPacketRecord(UINT32 SpanCount) {
  auto *Packet = static_cast<PacketBuffer *>(
      ObtainZeroedPool(sizeof(PacketBuffer) + UINTN(SpanCount) * sizeof(PacketBlockSpan)));
  if (Packet == nullptr) {
    return nullptr;
  }
  Packet->Signature = kPacketBufferSignature;
  Packet->RefCount = 1;
  MakeEmptyList(&Packet->Link);
  Packet->SpanCount = SpanCount;
  return Packet;
}

// The block table shares the vector's allocation. FreeCallback starts out null, which makes
// ReleaseVector return each block to the pool, so a caller wrapping other memory must set it.
PacketVector *NewPacketVector(UINT32 BlockCount) {
  auto *Vector = static_cast<PacketVector *>(
      ObtainZeroedPool(sizeof(PacketVector) + UINTN(BlockCount) * sizeof(PacketBlock)));
  if (Vector == nullptr) {
    return nullptr;
  }
  Vector->Signature = kPacketVectorSignature;
  Vector->RefCount = 1;
  Vector->BlockCount = BlockCount;
  return Vector;
}

// Sets up the order that the edge-moving code relies on: BlockStart <= Head <= Tail <= BlockEnd,
// with Size equal to Tail - Head. The bytes before Head are head room, those from Tail on are tail
// room.
void SetSpan(PacketBlockSpan &Span, UINT8 *BlockStart, UINT32 BlockLength, UINT8 *Head,
             UINT32 Size) {
  Span.BlockStart = BlockStart;
  Span.BlockEnd = BlockStart + BlockLength;
  Span.Head = Head;
  Span.Tail = Head + Size;
  Span.Size = Size;
}

void ReleaseVector(PacketVector *Vector) {
  CheckVector(Vector);
  if (--Vector->RefCount > 0) {
    return;
  }
  PacketBlock *Blocks = VectorBlocks(Vector);
  // Without a callback every block is taken to be a pool block of its own. With one, the blocks
  // are the callback's to free, except a first block flagged as owned.
  if (Vector->FreeCallback == nullptr) {
    for (UINT32 I = 0; I < Vector->BlockCount; ++I) {
      if (Blocks[I].Start != nullptr) {
        ReleasePool(Blocks[I].Start);
      }
    }
  } else {
    if ((Vector->Flags & kPacketFirstBlockOwned) != 0) {
      ReleasePool(Blocks[0].Start);
    }
    Vector->FreeCallback(Vector->Context);
  }
  Vector->Signature = 0;
  ReleasePool(Vector);
}

// The free callback of a cut's head-room vector: its data lives in the source's vector.
VOID EFIAPI ReleaseSourceVector(VOID *Context) {
  ReleaseVector(static_cast<PacketVector *>(Context));
}

// Index of the span holding the first (or last) data byte; 0 when the buffer is empty.
UINT32 FirstDataSpan(PacketBuffer *Packet) {
  PacketBlockSpan *Spans = PacketSpans(Packet);
  for (UINT32 I = 0; I < Packet->SpanCount; ++I) {
    if (Spans[I].Size != 0) {
      return I;
    }
  }
  return 0;
}

UINT32 LastDataSpan(PacketBuffer *Packet) {
  PacketBlockSpan *Spans = PacketSpans(Packet);
  for (UINT32 I = Packet->SpanCount; I > 0; --I) {
    if (Spans[I - 1].Size != 0) {
      return I - 1;
    }
  }
  return 0;
}

} // namespace

PacketBuffer *AllocatePacketBuffer(UINT32 Length) {
  PacketBuffer *Packet = NewPacketRecord(1);
  PacketVector *Vector = NewPacketVector(1);
  auto *Block = static_cast<UINT8 *>(ObtainPool(Length == 0 ? 1 : Length));
  if (Packet == nullptr || Vector == nullptr || Block == nullptr) {
    ReleaseIfHeld(Packet);
    ReleaseIfHeld(Vector);
    ReleaseIfHeld(Block);
    return nullptr;
  }
  Vector->Length = Length;
  VectorBlocks(Vector)[0] = {Length, Block};
  Packet->Vector = Vector;
  SetSpan(PacketSpans(Packet)[0], Block, Length, Block, 0);
  return Packet;
}

// The packet's count and the vector's are separate: the last holder of this record gives up one
// vector reference, and the bytes live on while a clone or cut still holds another.
VOID ReleasePacketBuffer(PacketBuffer *Packet) {
  CheckPacket(Packet);
  if (--Packet->RefCount > 0) {
    return;
  }
  if (Packet->Vector != nullptr) {
    ReleaseVector(Packet->Vector);
  }
  Packet->Signature = 0;
  ReleasePool(Packet);
}

// The clone has its own spans, so trimming or extending one packet leaves the other's edges alone.
// The bytes are shared, so a write through one shows in the other.
PacketBuffer *ClonePacketBuffer(PacketBuffer *Packet) {
  CheckPacket(Packet);
  PacketBuffer *Clone = NewPacketRecord(Packet->SpanCount);
  if (Clone == nullptr) {
    return nullptr;
  }
  Clone->NetworkHeader = Packet->NetworkHeader;
  Clone->TransportHeader = Packet->TransportHeader;
  MoveBytes(Clone->ProtocolData, Packet->ProtocolData, kPacketProtocolDataSize);
  MoveBytes(PacketSpans(Clone), PacketSpans(Packet),
            UINTN(Packet->SpanCount) * sizeof(PacketBlockSpan));
  Clone->TotalSize = Packet->TotalSize;
  Clone->Vector = Packet->Vector;
  if (Clone->Vector != nullptr) {
    ++Clone->Vector->RefCount;
  }
  return Clone;
}

// Unlike ClonePacketBuffer this copies the bytes, joined into one span behind HeadSpace bytes of
// room. A given Target must be empty, with enough room in its first span; on failure it stays the
// caller's, while one made here is released.
PacketBuffer *DuplicatePacketBuffer(PacketBuffer *Packet, PacketBuffer *Target, UINT32 HeadSpace) {
  CheckPacket(Packet);
  // The sum is taken in 64 bits, so that it cannot wrap to a small number and pass the checks
  // below.
  UINT64 Needed = UINT64(Packet->TotalSize) + HeadSpace;
  if (Needed > 0xFFFFFFFFu) {
    return nullptr;
  }
  bool Own = Target == nullptr;
  if (Own) {
    Target = AllocatePacketBuffer(UINT32(Needed));
    if (Target == nullptr) {
      return nullptr;
    }
  } else {
    CheckPacket(Target);
    if (Target->TotalSize != 0 || Target->SpanCount == 0) {
      return nullptr;
    }
    const PacketBlockSpan &First = PacketSpans(Target)[0];
    if (UINT64(First.BlockEnd - First.Head) < Needed) {
      return nullptr;
    }
  }
  MoveBytes(Target->ProtocolData, Packet->ProtocolData, kPacketProtocolDataSize);
  // Both steps fit: the room was checked (or made) above.
  ReservePacketHeadRoom(Target, HeadSpace);
  UINT8 *Data = AllocatePacketSpace(Target, Packet->TotalSize, FALSE);
  if (Data == nullptr) {
    if (Own) {
      ReleasePacketBuffer(Target);
    }
    return nullptr;
  }
  CopyPacketBytes(Packet, 0, Packet->TotalSize, Data);
  return Target;
}

// Makes a packet over part of another without copying data: its spans point into the source's
// blocks, kept alive through the vector's count. An empty range or one past the end gives NULL,
// and that test also keeps the span searches below within the table.
PacketBuffer *CutPacketRange(PacketBuffer *Packet, UINT32 Offset, UINT32 Length, UINT32 HeadSpace) {
  CheckPacket(Packet);
  if (Length == 0 || UINT64(Offset) + Length > Packet->TotalSize) {
    return nullptr;
  }
  PacketBlockSpan *Spans = PacketSpans(Packet);
  UINT32 First = 0;
  UINT32 Sum = 0;
  // Finds the span holding Offset, passing empty ones. With spans of 10, 20 and 30 bytes, Offset
  // 15 and Length 25, Sum stops at 10 and First at 1, so Skip is 5 and FirstLength 15.
  while (Sum + Spans[First].Size <= Offset) {
    Sum += Spans[First++].Size;
  }
  UINT32 Skip = Offset - Sum;
  UINT32 FirstLength = Spans[First].Size - Skip;
  UINT32 Last = First;
  UINT32 LastLength = Length;
  if (FirstLength >= Length) {
    FirstLength = Length;
  } else {
    UINT32 End = Offset + Length;
    Sum += Spans[First].Size;
    Last = First + 1;
    // Sum counts the bytes before Last. In the same example End is 40 and Sum is 30, so Last is 2
    // and LastLength 10, and 15 + 10 makes the 25 asked for. A range ending exactly at a span's
    // end stops in that span.
    while (Sum + Spans[Last].Size < End) {
      Sum += Spans[Last++].Size;
    }
    LastLength = End - Sum;
  }

  UINT32 Extra = HeadSpace != 0 ? 1 : 0;
  PacketBuffer *Cut = NewPacketRecord(Last - First + 1 + Extra);
  if (Cut == nullptr) {
    return nullptr;
  }
  PacketBlockSpan *CutSpans = PacketSpans(Cut);
  if (HeadSpace != 0) {
    PacketVector *Vector = NewPacketVector(1);
    auto *Block = static_cast<UINT8 *>(ObtainPool(HeadSpace));
    if (Vector == nullptr || Block == nullptr) {
      ReleaseIfHeld(Vector);
      ReleaseIfHeld(Block);
      ReleasePool(Cut);
      return nullptr;
    }
    // On the last release this flag makes ReleaseVector free the head-room block; it then calls
    // ReleaseSourceVector with the source's vector, which drops the reference taken below.
    Vector->Flags = kPacketFirstBlockOwned;
    Vector->Length = HeadSpace;
    Vector->FreeCallback = ReleaseSourceVector;
    Vector->Context = Packet->Vector;
    VectorBlocks(Vector)[0] = {HeadSpace, Block};
    // Head sits at the end of the block with size 0, so the whole block is head room.
    // AllocatePacketSpace reaches it by stepping back from the first data span.
    SetSpan(CutSpans[0], Block, HeadSpace, Block + HeadSpace, 0);
    Cut->Vector = Vector;
  } else {
    Cut->Vector = Packet->Vector;
  }
  // One reference serves both cases: the cut holds it directly or through the head-room vector's
  // Context. It is taken after the last failure return, so no path has to undo it.
  ++Packet->Vector->RefCount;
  Cut->TotalSize = Length;

  // The cut's spans have no room at their edges: the bytes around them belong to others.
  UINT32 Index = Extra;
  SetSpan(CutSpans[Index++], Spans[First].Head + Skip, FirstLength, Spans[First].Head + Skip,
          FirstLength);
  for (UINT32 I = First + 1; I < Last; ++I) {
    SetSpan(CutSpans[Index++], Spans[I].Head, Spans[I].Size, Spans[I].Head, Spans[I].Size);
  }
  if (Last != First) {
    SetSpan(CutSpans[Index], Spans[Last].Head, LastLength, Spans[Last].Head, LastLength);
  }
  MoveBytes(Cut->ProtocolData, Packet->ProtocolData, kPacketProtocolDataSize);
  return Cut;
}

PacketBuffer *BuildPacketFromFragments(const PacketFragment *Fragments, UINT32 FragmentCount,
                                       UINT32 HeadSpace, UINT32 HeaderLength,
                                       PacketFreeCallback FreeCallback, VOID *Context) {
  // Gathering is for a header split over fragments. When the first fragment already holds it, or
  // is the only one, nothing is copied. The count is tested first, so an empty table is not read.
  if (FragmentCount == 0 || HeaderLength <= Fragments[0].Length || FragmentCount == 1) {
    HeaderLength = 0;
  }
  UINT64 FirstLength = UINT64(HeadSpace) + HeaderLength;
  if (FirstLength > 0xFFFFFFFFu) {
    return nullptr;
  }
  UINT8 *FirstBlock = nullptr;
  if (FirstLength != 0) {
    FirstBlock = static_cast<UINT8 *>(ObtainPool(FirstLength));
    if (FirstBlock == nullptr) {
      return nullptr;
    }
  }

  // Gather the header; the fragment it ends in is taken from past the gathered part, in a copy of
  // its entry, so the caller's table stays as it was whatever happens below.
  UINT32 Copied = 0;
  UINT32 Next = 0;
  PacketFragment Partial = {0, nullptr};
  bool HasPartial = false;
  // With fragments of 10 and 50 bytes and HeaderLength 20, the first is taken whole and 10 bytes
  // of the second; Partial is then its other 40 bytes and Next stays at 1. If all fragments
  // together are shorter than the header, Copied ends below HeaderLength.
  while (Copied < HeaderLength && Next < FragmentCount) {
    UINT32 Take = Fragments[Next].Length;
    if (Take > HeaderLength - Copied) {
      Take = HeaderLength - Copied;
    }
    MoveBytes(FirstBlock + HeadSpace + Copied, Fragments[Next].Start, Take);
    Copied += Take;
    if (Take == Fragments[Next].Length) {
      ++Next;
      continue;
    }
    Partial = {Fragments[Next].Length - Take, Fragments[Next].Start + Take};
    HasPartial = true;
  }

  UINT32 Remaining = FragmentCount - Next;
  UINT32 Extra = FirstBlock != nullptr ? 1 : 0;
  PacketBuffer *Packet = NewPacketRecord(Remaining + Extra);
  PacketVector *Vector = NewPacketVector(Remaining + Extra);
  if (Packet == nullptr || Vector == nullptr) {
    ReleaseIfHeld(Packet);
    ReleaseIfHeld(Vector);
    ReleaseIfHeld(FirstBlock);
    return nullptr;
  }
  // Apart from the gathered header, the blocks are the caller's memory and must stay in place
  // until the last reference is gone and FreeCallback runs.
  Vector->FreeCallback = FreeCallback;
  Vector->Context = Context;
  PacketBlock *Blocks = VectorBlocks(Vector);
  PacketBlockSpan *Spans = PacketSpans(Packet);
  UINT32 DataLength = 0;
  UINT32 Index = 0;
  if (FirstBlock != nullptr) {
    Vector->Flags = kPacketFirstBlockOwned;
    Blocks[0] = {UINT32(FirstLength), FirstBlock};
    SetSpan(Spans[0], FirstBlock, UINT32(FirstLength), FirstBlock + HeadSpace, Copied);
    DataLength = Copied;
    Index = 1;
  }
  for (UINT32 I = Next; I < FragmentCount; ++I, ++Index) {
    PacketFragment F = (HasPartial && I == Next) ? Partial : Fragments[I];
    Blocks[Index] = {F.Length, F.Start};
    SetSpan(Spans[Index], F.Start, F.Length, F.Start, F.Length);
    DataLength += F.Length;
  }
  Vector->Length = HeadSpace + DataLength;
  Packet->Vector = Vector;
  Packet->TotalSize = DataLength;
  return Packet;
}

PacketBuffer *BuildPacketFromBufferList(ListLink *BufferList, UINT32 HeadSpace, UINT32 HeaderLength,
                                        PacketFreeCallback FreeCallback, VOID *Context) {
  UINT32 Count = 0;
  for (PacketBuffer &Packet : ListRange<PacketBuffer, &PacketBuffer::Link>(BufferList)) {
    CheckPacket(&Packet);
    for (UINT32 I = 0; I < Packet.SpanCount; ++I) {
      // Only spans with data count, the same ones that ExportPacketFragments writes, so the second
      // pass fills the table exactly.
      Count += PacketSpans(&Packet)[I].Size != 0 ? 1 : 0;
    }
  }
  PacketFragment None = {0, nullptr};
  PacketFragment *Table = &None;
  if (Count != 0) {
    Table = static_cast<PacketFragment *>(ObtainPool(UINTN(Count) * sizeof(PacketFragment)));
    if (Table == nullptr) {
      return nullptr;
    }
  }
  UINT32 Index = 0;
  for (PacketBuffer &Packet : ListRange<PacketBuffer, &PacketBuffer::Link>(BufferList)) {
    UINT32 Room = Count - Index;
    ExportPacketFragments(&Packet, Table + Index, &Room);
    Index += Room;
  }
  // The builder copies the table's entries into its own blocks and spans, so the table can go at
  // once. Ungathered bytes still lie in the listed packets' blocks, which must outlast the result.
  PacketBuffer *Result =
      BuildPacketFromFragments(Table, Count, HeadSpace, HeaderLength, FreeCallback, Context);
  if (Table != &None) {
    ReleasePool(Table);
  }
  return Result;
}

// *Count is the room on entry and the number written on return. When the room runs out, the
// entries already written are valid, but *Count does not tell how many were needed.
EFI_STATUS ExportPacketFragments(PacketBuffer *Packet, PacketFragment *Fragments, UINT32 *Count) {
  CheckPacket(Packet);
  UINT32 Written = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 I = 0; I < Packet->SpanCount; ++I) {
    const PacketBlockSpan &Span = PacketSpans(Packet)[I];
    if (Span.Size == 0) {
      continue;
    }
    if (Written >= *Count) {
      Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    Fragments[Written++] = {Span.Size, Span.Head};
  }
  *Count = Written;
  return Status;
}

// Offset shrinks by each span passed: with spans of 10 and 20 bytes, offset 15 gives span 1 and
// Head + 5. The bytes after the returned one are contiguous only up to that span's Tail.
UINT8 *LocatePacketByte(PacketBuffer *Packet, UINT32 Offset, UINT32 *SpanIndex) {
  CheckPacket(Packet);
  if (Offset >= Packet->TotalSize) {
    return nullptr;
  }
  for (UINT32 I = 0; I < Packet->SpanCount; ++I) {
    const PacketBlockSpan &Span = PacketSpans(Packet)[I];
    if (Offset < Span.Size) {
      if (SpanIndex != nullptr) {
        *SpanIndex = I;
      }
      return Span.Head + Offset;
    }
    Offset -= Span.Size;
  }
  return nullptr;
}

// Grows the packet by moving one span edge and returns the start of the new bytes, whose contents
// the caller must write. The room has to lie in a single span; when it does not, the packet is
// left unchanged.
UINT8 *AllocatePacketSpace(PacketBuffer *Packet, UINT32 Length, BOOLEAN AtHead) {
  CheckPacket(Packet);
  if (Packet->SpanCount == 0 || UINT64(Packet->TotalSize) + Length > 0xFFFFFFFFu) {
    return nullptr;
  }
  PacketBlockSpan *Spans = PacketSpans(Packet);
  if (AtHead) {
    UINT32 I = FirstDataSpan(Packet);
    // When the first data span lacks room, the one in front is tried. It holds no data, so bytes
    // put there still come right before the old first byte.
    if (UINT64(Spans[I].Head - Spans[I].BlockStart) < Length && I > 0) {
      --I;
    }
    PacketBlockSpan &Span = Spans[I];
    if (UINT64(Span.Head - Span.BlockStart) < Length) {
      return nullptr;
    }
    Span.Head -= Length;
    Span.Size += Length;
    Packet->TotalSize += Length;
    return Span.Head;
  }
  UINT32 I = LastDataSpan(Packet);
  // The same at the back: the span after the last data span is empty, so the order of the bytes is
  // kept.
  if (UINT64(Spans[I].BlockEnd - Spans[I].Tail) < Length && I + 1 < Packet->SpanCount) {
    ++I;
  }
  PacketBlockSpan &Span = Spans[I];
  if (UINT64(Span.BlockEnd - Span.Tail) < Length) {
    return nullptr;
  }
  UINT8 *Old = Span.Tail;
  Span.Tail += Length;
  Span.Size += Length;
  Packet->TotalSize += Length;
  return Old;
}

// Shifts the first span's window towards the block's end without moving bytes or changing a size,
// so it belongs before any data is added. Reserving 14 bytes in an empty 100-byte block leaves 86
// for data.
EFI_STATUS ReservePacketHeadRoom(PacketBuffer *Packet, UINT32 Length) {
  CheckPacket(Packet);
  if (Packet->SpanCount == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  PacketBlockSpan &Span = PacketSpans(Packet)[0];
  if (UINT64(Span.BlockEnd - Span.Tail) < Length) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Span.Head += Length;
  Span.Tail += Length;
  return EFI_SUCCESS;
}

// A Length beyond the packet is cut to TotalSize, and the number of bytes really removed is
// returned. Nothing is freed: the trimmed bytes become room at the span's edge.
UINT32 TrimPacket(PacketBuffer *Packet, UINT32 Length, BOOLEAN FromHead) {
  CheckPacket(Packet);
  UINT32 Trim = Length < Packet->TotalSize ? Length : Packet->TotalSize;
  if (Trim == 0) {
    return 0;
  }
  Packet->TotalSize -= Trim;
  UINT32 Left = Trim;
  PacketBlockSpan *Spans = PacketSpans(Packet);
  // Trimming 25 bytes off the head of spans of 10 and 20 empties the first and takes 15 from the
  // second; from the tail the walk runs the other way.
  for (UINT32 Step = 0; Step < Packet->SpanCount && Left != 0; ++Step) {
    PacketBlockSpan &Span = Spans[FromHead ? Step : Packet->SpanCount - 1 - Step];
    if (Span.Size == 0) {
      continue;
    }
    UINT32 Take = Span.Size < Left ? Span.Size : Left;
    if (FromHead) {
      Span.Head += Take;
    } else {
      Span.Tail -= Take;
    }
    Span.Size -= Take;
    Left -= Take;
  }
  return Trim;
}

UINT32 CopyPacketBytes(PacketBuffer *Packet, UINT32 Offset, UINT32 Length, UINT8 *Destination) {
  CheckPacket(Packet);
  if (Length == 0 || Offset >= Packet->TotalSize) {
    return 0;
  }
  // The copy is cut at the packet's end: with 30 bytes in the packet, Offset 20 and Length 25 copy
  // and return 10.
  UINT32 Count = Packet->TotalSize - Offset < Length ? Packet->TotalSize - Offset : Length;
  UINT32 Done = 0;
  for (UINT32 I = 0; I < Packet->SpanCount && Done < Count; ++I) {
    const PacketBlockSpan &Span = PacketSpans(Packet)[I];
    if (Offset >= Span.Size) {
      Offset -= Span.Size;
      continue;
    }
    UINT32 Take = Span.Size - Offset;
    if (Take > Count - Done) {
      Take = Count - Done;
    }
    MoveBytes(Destination + Done, Span.Head + Offset, Take);
    Done += Take;
    Offset = 0;
  }
  return Count;
}

UINT16 ChecksumBlock16(const UINT8 *Data, UINT32 Length) {
  // An odd last byte counts as the low byte of a word. Words are read low byte first, so 01 02 03
  // gives 0x0201 + 0x0003 = 0x0204; the result is the plain sum, not its complement.
  UINT64 Sum = (Length & 1) != 0 ? Data[Length - 1] : 0;
  for (UINT32 I = 0; I + 1 < Length; I += 2) {
    Sum += UINT32(Data[I]) | (UINT32(Data[I + 1]) << 8);
  }
  // Carries are added back in until the sum fits 16 bits: 0x1FFFF becomes 0x10000, then 0x0001.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return UINT16(Sum);
}

UINT16 ChecksumPacket16(PacketBuffer *Packet) {
  CheckPacket(Packet);
  UINT16 Sum = 0;
  UINT32 Offset = 0;
  for (UINT32 I = 0; I < Packet->SpanCount; ++I) {
    const PacketBlockSpan &Span = PacketSpans(Packet)[I];
    if (Span.Size == 0) {
      continue;
    }
    // Take the bytes 01 and 02 03 in two spans: the second sums to 0x0302, stands at offset 1 and
    // is turned to 0x0203, and 0x0001 + 0x0203 is 0x0204, as for the three bytes in one block.
    UINT16 Part = ChecksumBlock16(Span.Head, Span.Size);
    // A span at an odd offset has its words' bytes the other way round in the packet.
    if ((Offset & 1) != 0) {
      Part = ReverseBytes16(Part);
    }
    Sum = AddOnesComplement16(Sum, Part);
    Offset += Span.Size;
  }
  return Sum;
}

// Follows ReleasePacketBuffer's counting but does not run FreeCallback: the last vector reference
// frees just an owned first block and the vector itself, and leaves the other blocks alone.
VOID ReleasePacketWithoutCallback(PacketBuffer *Packet) {
  CheckPacket(Packet);
  if (--Packet->RefCount > 0) {
    return;
  }
  PacketVector *Vector = Packet->Vector;
  if (Vector != nullptr) {
    CheckVector(Vector);
    if (--Vector->RefCount <= 0) {
      if ((Vector->Flags & kPacketFirstBlockOwned) != 0) {
        ReleasePool(VectorBlocks(Vector)[0].Start);
      }
      Vector->Signature = 0;
      ReleasePool(Vector);
    }
  }
  Packet->Signature = 0;
  ReleasePool(Packet);
}
