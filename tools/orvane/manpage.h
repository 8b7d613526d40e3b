#pragma once
// The manual page and the bash completion of `orvane`, generated from the live CLI11 definitions
// (the same ones --help prints), so that a subcommand or option added anywhere in the tree shows
// up in both without being listed a second time.
//
// Both walk the application after every subcommand group has registered itself. Hidden
// subcommands and options (empty group) are left out, as --help leaves them out.

#include <CLI/CLI.hpp>
#include <iosfwd>

// Writes the manual page, roff with man(7) macros, section 1.
void WriteManPage(std::ostream& out, const CLI::App& app);

// Writes a bash completion script: subcommands per level, options per subcommand (its own and
// the common ones), file names after an option that takes a value.
void WriteBashCompletion(std::ostream& out, const CLI::App& app);

// The hidden switches that print the two documents: `orvane --man` and
// `orvane --completion bash`. They are read before CLI11 parses, so they stay out of --help.
// Answers the exit code when argv is one of them, otherwise -1 (parse normally).
int RunDocumentGenerators(const CLI::App& app, int argc, char** argv);
