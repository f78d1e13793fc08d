// Holds the includes of src/ to the library graph: platform <- core <- alerts, board, radar (which
// may use alerts), sim <- ai; a folder's views (src/<folder>/ui) on their engine, the engines below
// it and core's views; app on top. Engines include no view and no widget header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each engine and the engines it stands on directly.
const std::map<std::string, std::set<std::string>> kEngines = {
    {"platform", {}},
    {"core", {"platform"}},
    {"alerts", {"core"}},
    {"board", {"core"}},
    {"radar", {"core", "alerts"}},
    {"sim", {"core", "radar", "alerts"}},
    {"ai", {"sim"}},
    {"app", {"platform", "core", "alerts", "board", "radar", "sim", "ai"}},
};

// Collects the engines reachable from `engine` over any number of steps, using a work list.
// `below("ai")` takes sim first, then sim's core, radar and alerts, and platform through core. The
// engine itself is not in the result, and a name missing from kEngines gives an empty set.
std::set<std::string> below(const std::string& engine)
{
    std::set<std::string> out;
    std::vector<std::string> todo{engine};
    while (!todo.empty()) {
        const std::string e = todo.back();
        todo.pop_back();
        const auto it = kEngines.find(e);
        if (it == kEngines.end())
            continue;
        // An engine reached by two ways, such as core from both sim and radar, is expanded once.
        // This would also end the loop if the table ever held a cycle.
        for (const std::string& d : it->second)
            if (out.insert(d).second)
                todo.push_back(d);
    }
    return out;
}

// A library name: "radar" (engine) or "radar_ui" (views).
struct Lib {
    std::string folder;
    bool ui = false;
    std::string name() const { return ui ? folder + "_ui" : folder; }
};

// Empty when `from` may include a header of `to`, else why not.
std::string refusal(const Lib& from, const Lib& to)
{
    // Unknown folders are refused before any other rule, so a new folder under src/ has to be
    // entered in kEngines before it may include or be included.
    if (!kEngines.count(from.folder))
        return "src/" + from.folder + " is not in the library graph";
    if (!kEngines.count(to.folder))
        return "src/" + to.folder + " is not in the library graph";
    // Within one folder, everything passes but an engine including its own views; that case falls
    // through to the refusal below.
    if (from.folder == to.folder && (from.ui || !to.ui))
        return {};
    if (!from.ui) {
        if (to.ui)
            return "an engine includes views";
        // Reach counts, not just direct entries: board may include platform because core stands on
        // it.
        return below(from.folder).count(to.folder) ? std::string() : "not below it in the graph";
    }
    // From here `from` is a views library. Those of app may include every folder in the graph,
    // views too.
    if (from.folder == "app")
        return {};
    if (to.ui)
        return to.folder == "core" ? std::string() : "views of another folder (only app composes them)";
    // radar_ui may include alerts, which is below radar, while board_ui may not include radar.
    return below(from.folder).count(to.folder) ? std::string() : "not below its engine in the graph";
}

// Sorts a path relative to src/ into its library by its leading folders: radar/ui/x.h becomes
// radar_ui and radar/x.h becomes radar. The path must have at least one component, as the first is
// read unchecked.
Lib libOf(const fs::path& rel)
{
    Lib l;
    auto it = rel.begin();
    l.folder = it->string();
    ++it;
    // Something must follow "ui", so that it counts as a folder and not as a file of that name.
    l.ui = it != rel.end() && it->string() == "ui" && std::next(it) != rel.end();
    // The program's entry is in no library: it stands above all of them, as app's views do.
    if (rel == fs::path("app") / "main.cpp")
        l.ui = true;
    return l;
}

// The widget class headers by file name. The error code keeps an unreadable directory from
// throwing; the set is then empty, which SourcesKeepToTheGraph checks for before it scans.
std::set<std::string> widgetHeaders()
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GL_QT_WIDGETS_DIR, ec))
        if (e.is_regular_file() && e.path().filename().string().starts_with("Q"))
            out.insert(e.path().filename().string());
    return out;
}

// One forbidden include: the file relative to src/, its line counted from 1, and the reason.
struct Finding {
    std::string file;
    int line;
    std::string what;
};

// Reads each .h and .cpp file under src/ line by line and collects all forbidden includes instead
// of stopping at the first.
std::vector<Finding> scan(const fs::path& src)
{
    // Both patterns are anchored at the start of the line, so an include behind // is not counted.
    static const std::regex local(R"re(^\s*#\s*include\s*"([^"]+)")re");
    static const std::regex system(R"re(^\s*#\s*include\s*<([^>]+)>)re");
    const std::set<std::string> widgets = widgetHeaders();
    std::vector<Finding> out;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp"))
            continue;
        const fs::path rel = fs::relative(e.path(), src);
        const Lib from = libOf(rel);
        std::ifstream in(e.path());
        std::string text;
        int n = 0;
        while (std::getline(in, text)) {
            ++n;
            std::smatch m;
            if (std::regex_search(text, m, local)) {
                const fs::path inc(m[1].str());
                // Includes are judged by the path as written from src/, not by where the compiler
                // would find them.
                if (std::distance(inc.begin(), inc.end()) < 2 || !fs::is_directory(src / *inc.begin()))
                    continue; // not one of ours by folder (a moc file, a package's header)
                const Lib to = libOf(inc);
                const std::string why = refusal(from, to);
                if (!why.empty())
                    out.push_back(
                        {rel.string(), n, from.name() + " -> " + to.name() + " (" + inc.string() + "): " + why});
            } else if (!from.ui && std::regex_search(text, m, system)) {
                const std::string h = m[1].str();
                // Catches <QWidget> by its name in the set and <QtWidgets/QWidget> by its prefix.
                if (h.starts_with("QtWidgets") || widgets.count(h))
                    out.push_back({rel.string(), n, from.name() + " includes the widget header <" + h + ">"});
            }
        }
    }
    return out;
}

} // namespace

// Checks refusal() alone, without reading files. A row entry with just a name is an engine, since
// `ui` defaults to false.
TEST(IncludeGraph, TheRulesThemselves)
{
    const struct {
        Lib from, to;
        bool allowed;
    } rows[] = {
        {{"core"}, {"platform"}, true},
        {{"core"}, {"alerts"}, false},
        {{"platform"}, {"core"}, false},
        {{"radar"}, {"alerts"}, true},
        {{"radar"}, {"board"}, false},
        {{"alerts"}, {"radar"}, false},
        {{"board"}, {"platform"}, true},
        {{"sim"}, {"radar"}, true},
        {{"sim"}, {"ai"}, false},
        {{"ai"}, {"sim"}, true},
        {{"ai"}, {"platform"}, true},
        {{"app"}, {"ai"}, true},
        {{"radar"}, {"app"}, false},
        {{"core"}, {"core", true}, false},
        {{"app"}, {"board", true}, false},
        {{"board", true}, {"board"}, true},
        {{"board", true}, {"core", true}, true},
        {{"board", true}, {"core"}, true},
        {{"board", true}, {"alerts", true}, false},
        {{"board", true}, {"radar"}, false},
        {{"radar", true}, {"alerts"}, true},
        {{"radar", true}, {"alerts", true}, false},
        {{"sim", true}, {"radar"}, true},
        {{"ai", true}, {"sim", true}, false},
        {{"ai", true}, {"app"}, false},
        {{"core", true}, {"core"}, true},
        {{"app", true}, {"radar", true}, true},
        {{"app", true}, {"app"}, true},
        {{"chat"}, {"core"}, false},
        {{"core"}, {"chat"}, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(refusal(r.from, r.to).empty(), r.allowed) << r.from.name() << " -> " << r.to.name();
}

TEST(IncludeGraph, SourcesKeepToTheGraph)
{
    // Without the widget names, an engine's <QWidget> would pass unnoticed, so an empty or wrong
    // directory fails here first.
    ASSERT_FALSE(widgetHeaders().empty()) << "no QtWidgets headers in " << GL_QT_WIDGETS_DIR;
    ASSERT_TRUE(widgetHeaders().count("QWidget"));
    const fs::path src = fs::path(GL_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    for (const Finding& f : scan(src))
        ADD_FAILURE() << "src/" << f.file << ":" << f.line << ": " << f.what;
}
