#pragma once
// How an option reads in --help and in the man page: its placeholder and the notes after its
// description (range, default, what it excludes or needs, required), in words rather than in
// CLI11's own notation ("N:INT in [1 - 65535] Needs: --boot", "REQUIRED", "TEXT"), and the
// formatter that prints --help with them. A subcommand's help lists the common options it
// accepts as a group of their own.

#include <CLI/CLI.hpp>
#include <string>

// The value placeholder of an option that takes one ("L", "FILE", "1|2|3"): its own option text
// when it has one, else its type name without the validator CLI11 appends after a colon; "" for
// a flag or a positional.
std::string OptionPlaceholder(const CLI::Option* o);
// True for an option or positional that takes any number of values.
bool OptionRepeats(const CLI::Option* o);
// " (1 to 65535) (default: 4) (not with --rational) (needs --boot) (required)": what the
// description should add; "" when nothing.
std::string OptionNotes(const CLI::Option* o);

class CHelpFormatter : public CLI::Formatter {
 public:
  CHelpFormatter() { column_width(30); }
  // A positional by its name ("SOURCE"), to which the usage line and its entry add "...".
  std::string make_option_name(const CLI::Option* o, bool positional) const override;
  std::string make_option_opts(const CLI::Option* o) const override;
  std::string make_option_desc(const CLI::Option* o) const override;
  // The common options a subcommand takes, as a group of their own, then the footer.
  std::string make_footer(const CLI::App* app) const override;
};
