// KeyValueMap over pool items taken in batches.
//
// A batch is one pool block of items; every block's first item carries the block, so cleaning
// the map frees blocks, not items: the recycled list and the used list together hold every item.
#include "net/support/KeyValueMap.h"

#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"

namespace {

struct Batched {
  KeyValueItem Item;
  Batched *Batch; // the first item of the block this item is in
};

Batched *AsBatched(KeyValueItem *Item) {
  return reinterpret_cast<Batched *>(Item);
}

bool Refill(KeyValueMap *Map) {
  // Up to a whole batch; fewer when memory is short.
  for (UINTN Count = kKeyValueBatch; Count != 0; Count /= 2) {
    auto *Items = static_cast<Batched *>(ObtainZeroedPool(Count * sizeof(Batched)));
    if (Items == nullptr) {
      continue;
    }
    for (UINTN I = 0; I < Count; ++I) {
      Items[I].Batch = Items;
      LinkAtBack(&Map->Recycled, &Items[I].Item.Link);
    }
    return true;
  }
  return false;
}

} // namespace

VOID InitKeyValueMap(KeyValueMap *Map) {
  MakeEmptyList(&Map->Used);
  MakeEmptyList(&Map->Recycled);
  Map->Count = 0;
}

VOID CleanKeyValueMap(KeyValueMap *Map) {
  // Unlink everything, then free each batch through its first item.
  ListLink Batches;
  MakeEmptyList(&Batches);
  ListLink *Lists[] = {&Map->Used, &Map->Recycled};
  for (ListLink *List : Lists) {
    while (!IsListVacant(List)) {
      ListLink *Link = PeekListFront(List);
      UnlinkNode(Link);
      Batched *Entry = AsBatched(ListRecord<KeyValueItem, &KeyValueItem::Link>(Link));
      if (Entry->Batch == Entry) {
        LinkAtBack(&Batches, Link); // batch starts wait until every item is off the lists
      }
    }
  }
  while (!IsListVacant(&Batches)) {
    ListLink *Link = PeekListFront(&Batches);
    UnlinkNode(Link);
    ReleasePool(ListRecord<KeyValueItem, &KeyValueItem::Link>(Link));
  }
  Map->Count = 0;
}

BOOLEAN IsKeyValueMapEmpty(const KeyValueMap *Map) {
  return Map->Count == 0;
}

EFI_STATUS InsertKeyValueItem(KeyValueMap *Map, VOID *Key, VOID *Value) {
  if (IsListVacant(&Map->Recycled) && !Refill(Map)) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListLink *Link = PeekListFront(&Map->Recycled);
  UnlinkNode(Link);
  KeyValueItem *Item = ListRecord<KeyValueItem, &KeyValueItem::Link>(Link);
  Item->Key = Key;
  Item->Value = Value;
  LinkAtBack(&Map->Used, Link);
  ++Map->Count;
  return EFI_SUCCESS;
}

KeyValueItem *FindKeyValueItem(KeyValueMap *Map, const VOID *Key) {
  for (KeyValueItem &Item : ListRange<KeyValueItem, &KeyValueItem::Link>(&Map->Used)) {
    if (Item.Key == Key) {
      return &Item;
    }
  }
  return nullptr;
}

VOID *RemoveKeyValueItem(KeyValueMap *Map, KeyValueItem *Item, VOID **Value) {
  UnlinkNode(&Item->Link);
  LinkAtFront(&Map->Recycled, &Item->Link);
  --Map->Count;
  if (Value != nullptr) {
    *Value = Item->Value;
  }
  return Item->Key;
}

VOID *RemoveKeyValueHead(KeyValueMap *Map, VOID **Value) {
  if (IsListVacant(&Map->Used)) {
    return nullptr;
  }
  return RemoveKeyValueItem(
      Map, ListRecord<KeyValueItem, &KeyValueItem::Link>(PeekListFront(&Map->Used)), Value);
}

EFI_STATUS IterateKeyValueMap(KeyValueMap *Map, KeyValueCallback Callback, VOID *Context) {
  if (Map == nullptr || Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (KeyValueItem &Item : ListRange<KeyValueItem, &KeyValueItem::Link>(&Map->Used)) {
    EFI_STATUS Status = Callback(Map, &Item, Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
