// dnf's protected packages, read as dnf reads them (see protected_list.h).
#include "common/protected_list.h"

namespace sorvik {
namespace {

std::string list_error_text(const ListError& error) { return error.file + ": " + error.what; }

// The words of a protected_packages value, each with its origin; `by` is
// the origin of the value's own words.
std::variant<std::vector<ProtectedName>, ProtectedListError> resolve(std::string_view value,
                                                                     ProtectedBy by,
                                                                     const FileSource& files) {
    auto resolved = resolve_glob_list(value, files);
    if (const auto* error = std::get_if<ListError>(&resolved))
        return ProtectedListError{list_error_text(*error)};
    std::vector<ProtectedName> names;
    for (ListedWord& word : std::get<std::vector<ListedWord>>(resolved)) {
        if (word.file.empty())
            names.push_back({std::move(word.word), by, {}});
        else
            names.push_back({std::move(word.word), ProtectedBy::File, std::move(word.file)});
    }
    return names;
}

// dnf takes an empty value, and the word None, for no value.
std::string option_value(const std::string& value) { return value == "None" ? "" : value; }

}  // namespace

const ProtectedName* ProtectedList::find(const std::string& name) const {
    for (const ProtectedName& entry : names)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::variant<ProtectedList, ProtectedListError> read_protected_list(const FileSource& files) {
    ProtectedList list;
    // The default is resolved before dnf.conf is read, whatever dnf.conf
    // says: a file of protected.d that cannot be read stops dnf at start.
    auto defaults = resolve(DEFAULT_PROTECTED_PACKAGES, ProtectedBy::Default, files);
    if (auto* error = std::get_if<ProtectedListError>(&defaults)) return std::move(*error);
    list.names = std::move(std::get<std::vector<ProtectedName>>(defaults));

    const FileText conf = files.read(DNF_CONF_PATH);
    if (conf.missing) return list;
    if (!conf.text) return ProtectedListError{std::string(DNF_CONF_PATH) + ": " + conf.error};
    auto parsed = read_ini_section(*conf.text, "main");
    if (const auto* error = std::get_if<IniSyntaxError>(&parsed))
        return ProtectedListError{std::string(DNF_CONF_PATH) + ": line " +
                                  std::to_string(error->line) + ": " + error->what};
    const IniSection& main = std::get<IniSection>(parsed);

    if (auto kernel = main.values.find("protect_running_kernel"); kernel != main.values.end())
        // A word that is no boolean leaves the default, as in dnf.
        list.protect_running_kernel = bool_value(option_value(kernel->second)).value_or(true);
    if (auto given = main.values.find("protected_packages"); given != main.values.end()) {
        // dnf.conf's list takes the place of the default, protected.d and all.
        auto names = resolve(option_value(given->second), ProtectedBy::MainConfig, files);
        if (auto* error = std::get_if<ProtectedListError>(&names)) return std::move(*error);
        list.names = std::move(std::get<std::vector<ProtectedName>>(names));
    }
    return list;
}

}  // namespace sorvik
