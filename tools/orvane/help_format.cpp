#include "help_format.h"

#include <vector>

namespace {

// CLI11's text of a validator ("{1,2}", "INT in [1 - 65535]", "HEX"), "" when there is none.
std::string ValidatorOf(const CLI::Option* o) {
  const std::string t = o->get_type_name();
  const size_t colon = t.find(':');
  return colon == std::string::npos ? std::string() : t.substr(colon + 1);
}

// "INT in [1 - 65535]" as "1 to 65535", "{1,2}" as "one of 1, 2"; a set of choices the
// placeholder already spells out, or a validator that only repeats the placeholder, adds nothing.
std::string ValidatorWords(const CLI::Option* o) {
  const std::string v = ValidatorOf(o), name = OptionPlaceholder(o);
  if (v.empty() || v == name) return {};
  if (v.front() == '{' && name.find('|') != std::string::npos) return {};
  if (v.front() == '{' && v.back() == '}') {
    std::string choices;
    for (const char c : v.substr(1, v.size() - 2))
      choices += c == ',' ? std::string(", ") : std::string(1, c);
    return "one of " + choices;
  }
  const size_t in = v.find(" in [");
  const size_t dash = v.find(" - ", in == std::string::npos ? 0 : in);
  if (in != std::string::npos && dash != std::string::npos && v.back() == ']')
    return v.substr(in + 5, dash - in - 5) + " to " + v.substr(dash + 3, v.size() - dash - 4);
  return v;
}

}  // namespace

std::string OptionPlaceholder(const CLI::Option* o) {
  if (!o->nonpositional() || o->get_items_expected_max() == 0) return {};
  if (!o->get_option_text().empty()) return o->get_option_text();
  const std::string t = o->get_type_name();
  const std::string name = t.substr(0, t.find(':'));
  return name.empty() ? "VALUE" : name;
}

bool OptionRepeats(const CLI::Option* o) {
  return o->get_expected_max() >= CLI::detail::expected_max_vector_size;
}

std::string OptionNotes(const CLI::Option* o) {
  std::string text;
  if (const std::string v = ValidatorWords(o); !v.empty()) text += " (" + v + ")";
  if (!o->get_default_str().empty()) text += " (default: " + o->get_default_str() + ")";
  for (const CLI::Option* x : o->get_excludes()) text += " (not with " + x->get_name() + ")";
  for (const CLI::Option* x : o->get_needs()) text += " (needs " + x->get_name() + ")";
  if (o->get_required()) text += " (required)";
  if (!o->get_envname().empty()) text += " (also from $" + o->get_envname() + ")";
  return text;
}

std::string CHelpFormatter::make_option_name(const CLI::Option* o, bool positional) const {
  return positional ? o->get_name(true, false) : CLI::Formatter::make_option_name(o, positional);
}

std::string CHelpFormatter::make_option_opts(const CLI::Option* o) const {
  const std::string placeholder = OptionPlaceholder(o);
  const std::string repeats = OptionRepeats(o) ? "..." : "";
  if (!o->nonpositional()) return repeats;  // the name is the placeholder
  return placeholder.empty() ? std::string() : " " + placeholder + repeats;
}

std::string CHelpFormatter::make_option_desc(const CLI::Option* o) const {
  return o->get_description() + OptionNotes(o);
}

std::string CHelpFormatter::make_footer(const CLI::App* app) const {
  std::string out;
  // The options of the commands above that a subcommand takes through fallthrough; their help
  // options are theirs, and --version is no option of a subcommand's run.
  std::vector<const CLI::Option*> common;
  for (const CLI::App* a = app; a->get_fallthrough() && a->get_parent() != nullptr;) {
    a = a->get_parent();
    for (const CLI::Option* o : a->get_options({}))
      if (o->nonpositional() && !o->get_group().empty() && o != a->get_help_ptr() &&
          o != a->get_help_all_ptr() && o->get_name() != "--version")
        common.push_back(o);
  }
  // make_group opens with a blank line, which the one before the footer already is.
  if (!common.empty()) out += make_group("Common options", false, common).substr(1) + "\n";
  return out + CLI::Formatter::make_footer(app);
}
