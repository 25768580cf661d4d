// Random sequences of packet-buffer operations against a flat byte-array model of every live
// buffer, over a counting pool that can fail any allocation. After each sequence every buffer is
// released in the order the input chose: every pool block must be freed exactly once and every
// release callback must have run exactly once.
#include "commonlib/memory/List.h"
#include "net/support/PacketBuffer.h"
#include "net/support/test/CountingPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The input read as a stream of small numbers; zeros once it runs out.
struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint32_t Byte() { return At < Size ? Data[At++] : 0; }
  uint32_t Below(uint32_t N) { return N == 0 ? 0 : Byte() % N; }
  bool Done() const { return At >= Size; }
};

// A callback context: caller-owned memory (freed by the callback) or buffers kept alive for a
// joined buffer, and how often it ran.
struct Owner {
  std::vector<uint8_t *> Blocks;
  std::vector<PacketBuffer *> Kept;
  int Calls = 0;
};

VOID EFIAPI ReleaseOwner(VOID *Context) {
  auto *O = static_cast<Owner *>(Context);
  ++O->Calls;
  for (uint8_t *B : O->Blocks) {
    std::free(B);
  }
  O->Blocks.clear();
  for (PacketBuffer *P : O->Kept) {
    ReleasePacketBuffer(P);
  }
  O->Kept.clear();
}

struct Live {
  PacketBuffer *Packet;
  std::vector<uint8_t> Model;
  bool MayGrow; // its room is its own: nothing shares the bytes around its data
};

void Fail(const char *What) {
  std::fprintf(stderr, "packet model mismatch: %s\n", What);
  std::abort();
}

std::vector<uint8_t> Contents(PacketBuffer *P) {
  std::vector<uint8_t> Out(P->TotalSize);
  if (CopyPacketBytes(P, 0, P->TotalSize, Out.data()) != P->TotalSize) {
    Fail("copy count");
  }
  return Out;
}

void Check(const Live &L) {
  PacketBuffer *P = L.Packet;
  if (P->TotalSize != L.Model.size() || Contents(P) != L.Model) {
    Fail("contents");
  }
  UINT32 Sum = 0;
  for (UINT32 I = 0; I < P->SpanCount; ++I) {
    const PacketBlockSpan &S = PacketSpans(P)[I];
    if (S.BlockStart > S.Head || S.Head > S.Tail || S.Tail > S.BlockEnd ||
        UINT32(S.Tail - S.Head) != S.Size) {
      Fail("span invariant");
    }
    Sum += S.Size;
  }
  if (Sum != P->TotalSize) {
    Fail("total size");
  }
  if (ChecksumPacket16(P) !=
      (L.Model.empty() ? 0 : ChecksumBlock16(L.Model.data(), UINT32(L.Model.size())))) {
    Fail("checksum");
  }
}

void Fill(uint8_t *At, size_t Length, Input &In) {
  uint8_t Seed = uint8_t(In.Byte());
  for (size_t I = 0; I < Length; ++I) {
    At[I] = uint8_t(Seed + I * 7);
  }
}

void RunSequence(Input &In, nettest::CountingPool &Pool, std::vector<Owner *> &Owners) {
  std::vector<Live> Buffers;
  for (int Step = 0; Step < 64 && !In.Done(); ++Step) {
    uint32_t Op = In.Below(11);
    // Now and then the next allocation fails; the operation must then give NULL (or leave the
    // buffer as it was) and the model stays as it is.
    if (In.Below(8) == 0) {
      Pool.FailAt(Pool.Allocations() + In.Below(3));
    } else {
      Pool.FailAt(-1);
    }
    Live *Pick = Buffers.empty() ? nullptr : &Buffers[In.Below(uint32_t(Buffers.size()))];
    switch (Op) {
    case 0: { // a fresh buffer with head room and data
      uint32_t Room = In.Below(40), Length = In.Below(200);
      PacketBuffer *P = AllocatePacketBuffer(Room + Length);
      if (P == nullptr) {
        break;
      }
      if (ReservePacketHeadRoom(P, Room) != EFI_SUCCESS) {
        Fail("head room");
      }
      std::vector<uint8_t> Model(Length);
      UINT8 *Data = AllocatePacketSpace(P, Length, FALSE);
      if (Data == nullptr && Length != 0) {
        Fail("tail space");
      }
      Fill(Model.data(), Length, In);
      if (Length != 0) {
        std::memcpy(Data, Model.data(), Length);
      }
      Buffers.push_back({P, Model, true});
      break;
    }
    case 1: { // caller fragments, maybe with a gathered header
      uint32_t Count = 1 + In.Below(4);
      auto *O = new Owner;
      std::vector<PacketFragment> Table;
      std::vector<uint8_t> Model;
      for (uint32_t I = 0; I < Count; ++I) {
        uint32_t Length = In.Below(60);
        auto *B = static_cast<uint8_t *>(std::malloc(Length + 1));
        Fill(B, Length, In);
        O->Blocks.push_back(B);
        Table.push_back({Length, B});
        Model.insert(Model.end(), B, B + Length);
      }
      std::vector<PacketFragment> Before = Table;
      PacketBuffer *P = BuildPacketFromFragments(Table.data(), Count, In.Below(30), In.Below(100),
                                                 ReleaseOwner, O);
      if (std::memcmp(Before.data(), Table.data(), Count * sizeof(PacketFragment)) != 0) {
        Fail("fragment table changed");
      }
      if (P == nullptr) {
        ReleaseOwner(O); // nobody took the fragments
      } else {
        Buffers.push_back({P, Model, false});
      }
      Owners.push_back(O);
      break;
    }
    case 2: { // clone
      if (Pick == nullptr) {
        break;
      }
      PacketBuffer *C = ClonePacketBuffer(Pick->Packet);
      if (C != nullptr) {
        Pick->MayGrow = false;
        Buffers.push_back({C, Pick->Model, false});
      }
      break;
    }
    case 3: { // cut, maybe with head room
      if (Pick == nullptr) {
        break;
      }
      uint32_t Size = uint32_t(Pick->Model.size());
      uint32_t Offset = In.Below(Size + 2), Length = In.Below(Size + 2), Room = In.Below(3) * 8;
      PacketBuffer *C = CutPacketRange(Pick->Packet, Offset, Length, Room);
      bool Valid = Length != 0 && uint64_t(Offset) + Length <= Size;
      if (C != nullptr && !Valid) {
        Fail("cut outside the data");
      }
      if (C != nullptr) {
        Pick->MayGrow = false;
        std::vector<uint8_t> Model(Pick->Model.begin() + Offset,
                                   Pick->Model.begin() + Offset + Length);
        // Only the cut's own head room may be written, and only until it is trimmed.
        Buffers.push_back({C, Model, false});
        if (Room != 0) {
          UINT8 *Head = AllocatePacketSpace(C, Room, TRUE);
          if (Head == nullptr) {
            Fail("cut head room");
          }
          std::vector<uint8_t> Header(Room);
          Fill(Header.data(), Room, In);
          std::memcpy(Head, Header.data(), Room);
          Buffers.back().Model.insert(Buffers.back().Model.begin(), Header.begin(), Header.end());
        }
      }
      break;
    }
    case 4: { // duplicate
      if (Pick == nullptr) {
        break;
      }
      PacketBuffer *D = DuplicatePacketBuffer(Pick->Packet, nullptr, In.Below(20));
      if (D != nullptr) {
        Buffers.push_back({D, Pick->Model, true});
      }
      break;
    }
    case 5: { // trim
      if (Pick == nullptr) {
        break;
      }
      uint32_t Length = In.Below(uint32_t(Pick->Model.size()) + 10);
      bool Head = In.Below(2) == 0;
      uint32_t Expected = std::min<uint32_t>(Length, uint32_t(Pick->Model.size()));
      if (TrimPacket(Pick->Packet, Length, Head) != Expected) {
        Fail("trim count");
      }
      if (Head) {
        Pick->Model.erase(Pick->Model.begin(), Pick->Model.begin() + Expected);
      } else {
        Pick->Model.resize(Pick->Model.size() - Expected);
      }
      break;
    }
    case 6: { // grow at either end, where the room is the buffer's own
      if (Pick == nullptr || !Pick->MayGrow) {
        break;
      }
      uint32_t Length = In.Below(30);
      bool Head = In.Below(2) == 0;
      UINT8 *At = AllocatePacketSpace(Pick->Packet, Length, Head);
      if (At == nullptr) {
        break;
      }
      std::vector<uint8_t> Bytes(Length);
      Fill(Bytes.data(), Length, In);
      if (Length != 0) {
        std::memcpy(At, Bytes.data(), Length);
      }
      Pick->Model.insert(Head ? Pick->Model.begin() : Pick->Model.end(), Bytes.begin(),
                         Bytes.end());
      break;
    }
    case 7: { // byte look-up and partial copy
      if (Pick == nullptr) {
        break;
      }
      uint32_t Offset = In.Below(uint32_t(Pick->Model.size()) + 3);
      UINT8 *Byte = LocatePacketByte(Pick->Packet, Offset, nullptr);
      if ((Byte == nullptr) != (Offset >= Pick->Model.size()) ||
          (Byte != nullptr && *Byte != Pick->Model[Offset])) {
        Fail("located byte");
      }
      std::vector<uint8_t> Out(64);
      uint32_t Got = CopyPacketBytes(Pick->Packet, Offset, 64, Out.data());
      uint32_t Want = Offset >= Pick->Model.size()
                          ? 0
                          : std::min<uint32_t>(64, uint32_t(Pick->Model.size()) - Offset);
      if (Got != Want ||
          (Got != 0 && std::memcmp(Out.data(), Pick->Model.data() + Offset, Got) != 0)) {
        Fail("partial copy");
      }
      break;
    }
    case 8: { // export the fragments and compare their bytes
      if (Pick == nullptr) {
        break;
      }
      UINT32 Count = In.Below(6);
      std::vector<PacketFragment> Table(Count + 1);
      EFI_STATUS Status = ExportPacketFragments(Pick->Packet, Table.data(), &Count);
      std::vector<uint8_t> Joined;
      for (UINT32 I = 0; I < Count; ++I) {
        if (Table[I].Length == 0) {
          Fail("empty fragment exported");
        }
        Joined.insert(Joined.end(), Table[I].Start, Table[I].Start + Table[I].Length);
      }
      bool Whole = Joined.size() == Pick->Model.size();
      if ((Status == EFI_SUCCESS) != Whole ||
          !std::equal(Joined.begin(), Joined.end(), Pick->Model.begin())) {
        Fail("exported fragments");
      }
      break;
    }
    case 9: { // join up to three buffers; the joined one keeps clones of them alive
      if (Buffers.empty()) {
        break;
      }
      auto *O = new Owner;
      Owners.push_back(O);
      ListLink List;
      MakeEmptyList(&List);
      std::vector<uint8_t> Model;
      uint32_t Count = 1 + In.Below(3);
      for (uint32_t I = 0; I < Count; ++I) {
        Live &L = Buffers[In.Below(uint32_t(Buffers.size()))];
        PacketBuffer *C = ClonePacketBuffer(L.Packet);
        if (C == nullptr) {
          continue;
        }
        L.MayGrow = false;
        O->Kept.push_back(C);
        LinkAtBack(&List, &C->Link);
        Model.insert(Model.end(), L.Model.begin(), L.Model.end());
      }
      PacketBuffer *J =
          BuildPacketFromBufferList(&List, In.Below(16), In.Below(40), ReleaseOwner, O);
      while (!IsListVacant(&List)) {
        UnlinkNode(PeekListFront(&List));
      }
      if (J == nullptr) {
        ReleaseOwner(O);
      } else {
        Buffers.push_back({J, Model, false});
      }
      break;
    }
    default: { // release one
      if (Pick == nullptr) {
        break;
      }
      ReleasePacketBuffer(Pick->Packet);
      *Pick = Buffers.back();
      Buffers.pop_back();
      break;
    }
    }
    Pool.FailAt(-1);
    for (const Live &L : Buffers) {
      Check(L);
    }
  }
  // Release the rest in an order the input picks.
  while (!Buffers.empty()) {
    size_t I = In.Below(uint32_t(Buffers.size()));
    ReleasePacketBuffer(Buffers[I].Packet);
    Buffers[I] = Buffers.back();
    Buffers.pop_back();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  nettest::CountingPool Pool;
  std::vector<Owner *> Owners;
  Input In{Data, Size};
  RunSequence(In, Pool, Owners);
  if (Pool.Live() != 0) {
    Fail("pool blocks left");
  }
  if (Pool.BadFree()) {
    Fail("a block freed twice");
  }
  for (Owner *O : Owners) {
    if (O->Calls != 1) {
      Fail("a release callback did not run exactly once");
    }
    delete O;
  }
  return 0;
}
