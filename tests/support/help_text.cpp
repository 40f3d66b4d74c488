/*
 * Two fixed texts to compare the program's output with, byte for byte. They are spelled out here
 * and not taken from the program, so a change of wording there shows up as a failed comparison and
 * has to be repeated here. The two differ in their line ends, which are part of what is compared.
 */
#include "support/help_text.h"

#include "support/test_support.h"

namespace veltramo::testing {

// Lines() puts CR LF after each element, the last one included, so the empty first element gives a
// blank line of its own. An element must hold no line end itself, and a doubled backslash stands
// for one in the output.
std::string DosHelpText() {
  return Lines({
      "",
      "This tool is designed to be run before the KOVA boots or before defragmenting",
      "the disk drive. It will look in the current directory followed by the C:\\KOVA",
      "directory for the KOVA.CTL file. If MAIL_IN or MAIL_OUT directories are",
      "referenced in the KOVA.CTL they will be compacted to remove any unnecessary",
      "DOS sub-directory extensions which slow the disk performance.",
      "",
      "Syntax: VELTRAMO [age] [/v] [/?]",
      "",
      "age = Files older than this number of DAYS will be erased. If the age",
      "      is negative one (-1) the Bounce/Bad/Kill time in the KOVA.CTL",
      "      is used as the age. The default age of Zero (0) will not erase",
      "      any files.",
      "/v  = Verbose mode. This puts a lot of stuff to the screen and may be",
      "      redirected to a file if desired.",
      "/?  = Show this help text.",
  });
}

// Adjacent literals join into one string, so each line carries its own LF and a missing one would
// run two lines together. The columns are aligned with spaces that count in the comparison.
std::string HostHelpText() {
  return "Usage: veltramo [--drive L=PATH[@N]]... [--cd L:\\DIR] [--dry-run] [--summary FILE] [--]\n"
         "                [age] [/v] [/?]\n"
         "       veltramo --help | --version\n"
         "\n"
         "Compacts the mail directories that KOVA.CTL names; \"veltramo /?\" shows the\n"
         "DOS help text.\n"
         "\n"
         "  --drive L=PATH  map drive L: to a host directory or a FAT disk image (raw,\n"
         "                  or a virtual machine's qcow2, VDI, VMDK, VHD, VHDX or QED\n"
         "                  disk); PATH@N takes partition N (1-4) of a partitioned image\n"
         "  --cd L:\\DIR     make L: the current drive and DIR its current directory\n"
         "  --dry-run       print the report of a real run, changing nothing\n"
         "  --summary FILE  write what the run did to FILE as one JSON document\n"
         "  --              end of the host options\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
         "\n"
         "Without --drive C=..., drive C: is the current host directory.\n"
         "\n"
         "Exit codes: 0 the run completed; 1 KOVA.CTL not found, or too many internal\n"
         "errors; 2 a host option was wrong or a drive is in use (nothing touched);\n"
         "3 the host storage of a drive failed (I/O error, full disk): run again once\n"
         "it is sound, and the next run completes the work; 4 mail was left in a\n"
         "temporary directory (standard error says where, the report why).\n";
}

}  // namespace veltramo::testing
