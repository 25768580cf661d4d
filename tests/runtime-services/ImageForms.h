// The forms of a test image that this build has: the host shared object always, the PE32+ image
// when images are built.
#pragma once

#include <string>
#include <unistd.h>
#include <vector>

inline std::vector<std::string> ImageForms(const std::string &Name) {
  std::vector<std::string> Forms = {FW_IMG_DIR "/" + Name + ".so"};
  std::string Efi = FW_IMG_DIR "/" + Name + ".efi";
  if (access(Efi.c_str(), R_OK) == 0) {
    Forms.push_back(Efi);
  }
  return Forms;
}
