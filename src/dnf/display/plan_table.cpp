// The plan shown before the download at a terminal (see plan_table.h).
#include "dnf/display/plan_table.h"

#include <algorithm>
#include <set>

#include "common/utf8.h"
#include "dnf/display/download_progress.h"
#include "dnf/display/terminal_text.h"

namespace sorvik {
namespace {

const std::string GAP = "  ";
const std::string REPLACING = "replacing ";
// The repository column is shown only while the package column keeps this
// many columns, or every package whole.
constexpr std::size_t PACKAGE_MIN = 32;

struct Row {
    std::string action, package, from, size;
    bool replaced = false;  // names a package the action above replaces
};

std::vector<Row> rows_of(const TransactionPlan& plan) {
    // A package an action replaces is named under that action; its own
    // "obsoleted" action would name it twice.
    std::set<std::string> replaced;
    for (const PlannedAction& a : plan.actions)
        replaced.insert(a.replaces.begin(), a.replaces.end());
    std::vector<Row> rows;
    for (const PlannedAction& a : plan.actions) {
        if (a.action == "obsoleted" && replaced.count(a.nevra)) continue;
        rows.push_back({a.action, one_line(a.nevra), one_line(a.from),
                        a.download_size ? format_size(a.download_size) : ""});
        for (const std::string& old : a.replaces) rows.push_back({"", one_line(old), "", "", true});
    }
    return rows;
}

std::string signed_size(std::int64_t bytes) {
    const std::uint64_t magnitude =
        bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    return concat({bytes < 0 ? "-" : "+", format_size(magnitude)});
}

}  // namespace

std::vector<std::string> plan_lines(const TransactionPlan& plan, std::size_t width) {
    const std::vector<Row> rows = rows_of(plan);
    if (rows.empty()) return {};
    const Row heading{"Action", "Package", "From", "Download"};
    std::size_t action_w = 0, package_w = 0, from_w = 0, size_w = 0;
    for (const Row& r : rows) {
        action_w = std::max(action_w, display_width(r.action));
        package_w =
            std::max(package_w, (r.replaced ? REPLACING.size() : 0) + display_width(r.package));
        from_w = std::max(from_w, display_width(r.from));
        size_w = std::max(size_w, display_width(r.size));
    }
    action_w = std::max(action_w, display_width(heading.action));
    from_w = std::max(from_w, display_width(heading.from));
    size_w = std::max(size_w, display_width(heading.size));
    // The package takes what the action and the size leave; the repository
    // only where the package keeps enough of that.
    const std::size_t fixed = action_w + 2 * GAP.size() + size_w;
    const std::size_t room = width > fixed ? width - fixed : 1;
    const bool with_from = room >= from_w + GAP.size() + std::min(package_w, PACKAGE_MIN);
    package_w = std::min(package_w, with_from ? room - from_w - GAP.size() : room);

    // Each package shortened to the room it has; the column as wide as the
    // widest of them.
    std::vector<std::string> packages;
    const std::size_t old_w = package_w > REPLACING.size() ? package_w - REPLACING.size() : 1;
    for (const Row& r : rows)
        packages.push_back(r.replaced ? REPLACING + shorten_nevra(r.package, old_w)
                                      : shorten_nevra(r.package, package_w));
    package_w = display_width(heading.package);
    for (const std::string& p : packages) package_w = std::max(package_w, display_width(p));

    auto line = [&](const Row& r, const std::string& package) {
        std::string text = pad_columns(r.action, action_w) + GAP + pad_columns(package, package_w);
        if (with_from) text += GAP + pad_columns(r.from, from_w);
        text += GAP + right_aligned(r.size, size_w);
        text = fit_columns(text, width);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    };
    std::vector<std::string> lines{line(heading, heading.package)};
    for (std::size_t i = 0; i < rows.size(); ++i) lines.push_back(line(rows[i], packages[i]));

    std::uint64_t download = 0;
    for (const PlannedAction& a : plan.actions) download += a.download_size;
    const std::string fetched = "Download " + format_size(download);
    const std::string installed = signed_size(plan.install_size);
    lines.push_back(first_fitting(
        {fetched + ", installed size " + installed, fetched + ", installed " + installed, fetched},
        width));
    return lines;
}

}  // namespace sorvik
