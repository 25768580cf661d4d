// Files of the variable store in the efivarfs layout: one file per variable named "Name-guid",
// holding the 4-byte little-endian attributes and then the data, replaced by write-then-rename.
#pragma once

#include "uefi/Base.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Lower-case canonical text of a GUID (8-4-4-4-12 hexadecimal digits).
std::string GuidText(const EFI_GUID &Guid);

// Parses canonical GUID text in either case; false when Text is not exactly one.
bool ParseGuidText(std::string_view Text, EFI_GUID &Guid);

// The store's file name for a variable. False when the name cannot be a file of the store without
// leaving the directory or changing on the way back: empty, containing '/', characters that do not
// survive UTF-8 and back (unpaired or paired surrogates), or too long for a file name.
bool VariableFileName(std::u16string_view Name, const EFI_GUID &Guid, std::string &FileName);

// The variable a file name stands for; false for files that are not variables of the store
// (temporaries of interrupted writes, foreign files).
bool ParseVariableFileName(std::string_view FileName, std::u16string &Name, EFI_GUID &Guid);

// One variable file as read from the directory.
struct VariableFileEntry {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

// The store's directory, held open so that every file operation stays inside it.
class VariableDirectory {
public:
  VariableDirectory() = default;
  VariableDirectory(const VariableDirectory &) = delete;
  VariableDirectory &operator=(const VariableDirectory &) = delete;
  ~VariableDirectory();

  // Opens Path, creating it and its parents when missing, and removes the temporaries of writes
  // that a killed process left behind. False with Error set when it is not a usable directory.
  bool Open(const std::string &Path, std::string &Error);
  bool IsOpen() const { return Fd >= 0; }
  void Close();

  // Every variable file of the directory. Files that are not variables, and files too short to
  // hold attributes and at least one byte of data, are left out.
  std::vector<VariableFileEntry> ReadAll() const;

  // Replaces (or creates) FileName with Attributes and Data so that a crash at any point leaves
  // either the old or the new contents: a temporary is written, flushed and renamed over it.
  // Returns 0 or the errno of the failing step (the old file is then untouched).
  int Write(const std::string &FileName, uint32_t Attributes, const void *Data, size_t Size);

  // Removes FileName; returns 0 or errno.
  int Remove(const std::string &FileName);

  // The platform's own records beside the variables (names starting with '.', which no variable
  // file has): read whole, and replaced as safely as variables. Read returns false when missing.
  bool ReadRecord(const std::string &FileName, std::vector<uint8_t> &Bytes) const;
  int WriteRecord(const std::string &FileName, const std::vector<uint8_t> &Bytes);

private:
  void RemoveStaleTemporaries();
  int Replace(const std::string &FileName, const uint8_t *Header, size_t HeaderSize,
              const void *Data, size_t Size);
  int Fd = -1;
  uint64_t TemporaryCounter = 0;
};

} // namespace platform
