// KeyValueMap: the token and notify maps of the network drivers, pairs of pointer-sized keys
// and values. Items are recycled, never freed one by one, and allocated 64 at a time, so that a
// completion path rarely allocates.
#pragma once

#include "uefi/ListLink.h"
#include "uefi/SystemTable.h"

inline constexpr UINTN kKeyValueBatch = 64;

struct KeyValueItem {
  ListLink Link;
  VOID *Key;
  VOID *Value;
};

struct KeyValueMap {
  ListLink Used;
  ListLink Recycled;
  UINTN Count; // items on Used
};

VOID InitKeyValueMap(KeyValueMap *Map);
// Frees every used and recycled item.
VOID CleanKeyValueMap(KeyValueMap *Map);
BOOLEAN IsKeyValueMapEmpty(const KeyValueMap *Map);

// Appends {Key, Value}; EFI_OUT_OF_RESOURCES when no item can be had.
EFI_STATUS InsertKeyValueItem(KeyValueMap *Map, VOID *Key, VOID *Value);
// The first item with Key; NULL when none.
KeyValueItem *FindKeyValueItem(KeyValueMap *Map, const VOID *Key);
// Takes Item off the map (it is recycled); its key, its value in *Value when given.
VOID *RemoveKeyValueItem(KeyValueMap *Map, KeyValueItem *Item, VOID **Value);
// The same for the first item; NULL for an empty map.
VOID *RemoveKeyValueHead(KeyValueMap *Map, VOID **Value);

using KeyValueCallback = EFI_STATUS(EFIAPI *)(KeyValueMap *Map, KeyValueItem *Item, VOID *Context);
// Calls Callback for every used item (it may remove the item it is given); the first failing
// status ends the walk and is returned.
EFI_STATUS IterateKeyValueMap(KeyValueMap *Map, KeyValueCallback Callback, VOID *Context);
