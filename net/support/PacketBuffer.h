// Packet buffers: lists of byte spans over reference-counted blocks, shared by every network
// driver.
//
// A PacketBuffer is the packet as one layer sees it: an ordered list of spans, each a window
// [Head, Tail) inside a block of a PacketVector. Buffers share vectors (clones and cuts take a
// reference), so a layer strips or prepends a header by moving a span's edges and never copies
// the payload. A vector whose blocks came from a caller carries that caller's free callback,
// run when the last user lets go; block 0 may still be the library's own (a gathered header or
// head room) and is then freed by the library.
#pragma once

#include "uefi/Base.h"
#include "uefi/ListLink.h"

inline constexpr UINT32 kPacketBufferSignature = SIGNATURE_32('n', 'b', 'u', 'f');
inline constexpr UINT32 kPacketVectorSignature = SIGNATURE_32('n', 'v', 'e', 'c');
inline constexpr UINT32 kPacketProtocolDataSize = 64;
// Vector flag: block 0 was allocated here and is freed here, even when a free callback is set.
inline constexpr UINT32 kPacketFirstBlockOwned = 1;

using PacketFreeCallback = VOID(EFIAPI *)(VOID *Context);

// One entry of a fragment table, shaped as the UEFI IPv4 and managed-network fragment data.
struct PacketFragment {
  UINT32 Length;
  UINT8 *Start;
};
static_assert(sizeof(PacketFragment) == 16);

struct PacketBlock {
  UINT32 Length;
  UINT8 *Start;
};

struct PacketVector {
  UINT32 Signature;
  INT32 RefCount;
  PacketFreeCallback FreeCallback; // NULL: the library owns every block
  VOID *Context;
  UINT32 Flags;
  UINT32 Length; // bytes of all blocks
  UINT32 BlockCount;
  // BlockCount PacketBlock entries follow the record.
};

struct PacketBlockSpan {
  UINT8 *BlockStart;
  UINT8 *BlockEnd; // one past the block's last byte
  UINT8 *Head;
  UINT8 *Tail; // the data is [Head, Tail)
  UINT32 Size; // Tail - Head
};

struct PacketBuffer {
  UINT32 Signature;
  INT32 RefCount;
  ListLink Link; // for the owner layer's queues
  UINT8 *NetworkHeader;
  UINT8 *TransportHeader;
  UINT8 ProtocolData[kPacketProtocolDataSize]; // the owner layer's per-packet state
  PacketVector *Vector;
  UINT32 SpanCount;
  UINT32 TotalSize; // sum of the spans' sizes
  // SpanCount PacketBlockSpan entries follow the record.
};

inline PacketBlock *VectorBlocks(PacketVector *Vector) {
  return reinterpret_cast<PacketBlock *>(Vector + 1);
}
inline PacketBlockSpan *PacketSpans(PacketBuffer *Packet) {
  return reinterpret_cast<PacketBlockSpan *>(Packet + 1);
}

// A buffer with one span over a new, uninitialised block of Length bytes, holding no data
// (head = tail = block start). NULL when memory is short.
PacketBuffer *AllocatePacketBuffer(UINT32 Length);

// Drops one reference; the last one releases the vector reference and frees the record.
VOID ReleasePacketBuffer(PacketBuffer *Packet);

// A new record over the same data (the vector gains a reference) with copies of the header
// pointers, protocol data and spans. NULL when memory is short.
PacketBuffer *ClonePacketBuffer(PacketBuffer *Packet);

// Copies Packet's data and protocol data into Target, or into a new single-block buffer when
// Target is NULL, behind HeadSpace bytes of head room. A Target must be empty and its first span
// must have room for HeadSpace plus the data. The copy; NULL when it cannot be made.
PacketBuffer *DuplicatePacketBuffer(PacketBuffer *Packet, PacketBuffer *Target, UINT32 HeadSpace);

// A new buffer over bytes [Offset, Offset + Length) of Packet, sharing them; with HeadSpace it
// starts with an empty span over a new block of that many bytes into which headers can be
// prepended. NULL for Length 0, a range beyond the data, or short memory.
PacketBuffer *CutPacketRange(PacketBuffer *Packet, UINT32 Offset, UINT32 Length, UINT32 HeadSpace);

// A buffer over the caller's fragments without copying them, except that with HeaderLength
// larger than the first fragment (and more than one fragment) the first HeaderLength bytes are
// gathered into a block of the library's own, behind HeadSpace bytes of head room. FreeCallback
// (Context) runs when the last user lets go; without one the library frees every block. The
// fragment table is only read. NULL when memory is short.
PacketBuffer *BuildPacketFromFragments(const PacketFragment *Fragments, UINT32 FragmentCount,
                                       UINT32 HeadSpace, UINT32 HeaderLength,
                                       PacketFreeCallback FreeCallback, VOID *Context);

// BuildPacketFromFragments over one fragment per non-empty span of every buffer on BufferList
// (PacketBuffer records linked by Link), in list order.
PacketBuffer *BuildPacketFromBufferList(ListLink *BufferList, UINT32 HeadSpace, UINT32 HeaderLength,
                                        PacketFreeCallback FreeCallback, VOID *Context);

// Writes one {size, head} entry per non-empty span into Fragments; *Count is the table's size on
// entry and the entries written on return. EFI_BUFFER_TOO_SMALL when the table is too short.
EFI_STATUS ExportPacketFragments(PacketBuffer *Packet, PacketFragment *Fragments, UINT32 *Count);

// The address of the data byte at Offset and (when SpanIndex is given) the index of its span;
// NULL when Offset is not inside the data.
UINT8 *LocatePacketByte(PacketBuffer *Packet, UINT32 Offset, UINT32 *SpanIndex);

// Makes Length more bytes of data in front of the data (AtHead) or behind it, in the room of the
// span at that edge or of its empty neighbour, and returns their address. NULL when that room is
// too small.
UINT8 *AllocatePacketSpace(PacketBuffer *Packet, UINT32 Length, BOOLEAN AtHead);

// Moves the first span's head and tail forward by Length: on a fresh buffer, Length bytes of
// head room. EFI_BUFFER_TOO_SMALL, the buffer unchanged, when the span's block has no room for
// that.
EFI_STATUS ReservePacketHeadRoom(PacketBuffer *Packet, UINT32 Length);

// Removes min(Length, total size) bytes from the front (FromHead) or the back; the count.
UINT32 TrimPacket(PacketBuffer *Packet, UINT32 Length, BOOLEAN FromHead);

// Copies up to Length bytes from Offset into Destination; the count (0 when Offset is past the
// data).
UINT32 CopyPacketBytes(PacketBuffer *Packet, UINT32 Offset, UINT32 Length, UINT8 *Destination);

// The 16-bit ones-complement sum of Length bytes as they lie in memory (little-endian words);
// stored back in memory order it is the Internet checksum sum of those bytes.
UINT16 ChecksumBlock16(const UINT8 *Data, UINT32 Length);

// The same sum over all the data of Packet, whatever its span boundaries. The caller
// complements it.
UINT16 ChecksumPacket16(PacketBuffer *Packet);

// Releases a buffer whose vector nobody else shares without running the vector's free callback
// (whose duty has moved to a replacement buffer); block 0 is freed when the library owns it.
VOID ReleasePacketWithoutCallback(PacketBuffer *Packet);
