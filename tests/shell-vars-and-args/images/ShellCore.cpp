// Test image: a command line split into arguments, parsed against an option table, and a command
// registered and run by name, all inside the image.
#include "commonlib/pool/Pool.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/core/parameters/ArgumentSplit.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/core/support/options/OptionParser.h"
#include "tests/shell-vars-and-args/images/Shown.h"

namespace {

// The entry with the null name ends the table. "-n" takes the argument after it as its value; "-r"
// stands alone.
const OptionDefinition kTable[] = {
    {u"-n", OptionKind::Value}, {u"-r", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

// Returns something other than SHELL_SUCCESS, the value Result starts with, so that the printed
// status shows the command really ran.
SHELL_STATUS EFIAPI Probe(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return SHELL_ABORTED;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  // The quoted "a file" counts as one argument, which makes eight with the command name.
  EFI_STATUS Status = SplitIntoArguments(u"probe -N 5 \"a file\" -R -n 7 0x1F", TRUE, &Argv, &Argc);
  PrintToConsole(u"split %r into %u\r\n", Status, Argc);
  ListLink *List = nullptr;
  Status = ParseArgvAgainstTable(kTable, &List, nullptr, FALSE, Argv, Argc, FALSE);
  // Option names match in either case, and the later "-n 7" wins over "-N 5". Position 0 is the
  // command name, so 1 is "a file" and 2 is "0x1F", read as hexadecimal 31.
  PrintToConsole(u"parse %r: -n %s, -r %a, [1] %s, [2] %lu\r\n", Status,
                 Shown(GetOptionValue(List, u"-n")), HasOption(List, u"-r") ? "yes" : "no",
                 Shown(GetPositionalArgument(List, 1)),
                 UINT64(TextToUintn(GetPositionalArgument(List, 2))));
  FreeParsedOptions(List);
  FreeArgumentVector(Argv, Argc);

  CHAR16 *Problem = nullptr;
  CHAR16 *Bad[] = {const_cast<CHAR16 *>(u"probe"), const_cast<CHAR16 *>(u"-x")};
  // "-x" is not in the table, so the parse fails and hands back the offending argument in Problem,
  // which is released here.
  Status = ParseArgvAgainstTable(kTable, &List, &Problem, FALSE, Bad, 2, FALSE);
  PrintToConsole(u"parse %r at %s\r\n", Status, Shown(Problem));
  ReleasePool(Problem);

  AddCommandToRegistry(u"probe", Probe, nullptr, 1, u"", TRUE, nullptr, 0);
  // The same name in capitals is refused as already started, and the lookup of "Probe" below still
  // finds the first entry.
  Status = AddCommandToRegistry(u"PROBE", Probe, nullptr, 1, u"", TRUE, nullptr, 0);
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_STATUS Ran = RunRegisteredCommand(u"Probe", &Result, nullptr);
  PrintToConsole(u"again %r, run %r with %u\r\n", Status, Ran, UINTN(Result));
  return EFI_SUCCESS;
}
