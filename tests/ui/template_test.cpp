// The resource script (what Windows shows) and the template descriptions (what the native dialog
// manager shows) describe the same dialogs: same captions, sizes, controls, ids, texts,
// rectangles, kinds and order.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/ui/ui_harness.h"
#include "ui/dialogs.h"

namespace {

struct ScriptControl {
    int32_t id;
    PlatformControlKind kind;
    std::string text;
    uint32_t picture;
    int x, y, width, height;
    bool disabled;
};

struct ScriptDialog {
    std::string caption;
    int width = 0, height = 0;
    std::string style;
    std::string font;
    std::vector<ScriptControl> controls;
};

struct Script {
    std::map<uint32_t, ScriptDialog> dialogs;
    std::map<uint32_t, std::string> bitmaps;
};

const std::map<std::string, int32_t> kIds = {
    {"IDOK", 1},
    {"IDCANCEL", 2},
    {"IDC_STATIC", -1},
    {"IDC_USERNAME", IDC_USERNAME},
    {"IDC_PASSWORD", IDC_PASSWORD},
    {"IDC_DOMAIN", IDC_DOMAIN},
    {"IDC_USE_LOGON", IDC_USE_LOGON},
    {"IDD_IDENTITY", IDD_IDENTITY},
    {"IDD_SETTINGS", IDD_SETTINGS},
    {"IDB_IDENTITY_BANNER", IDB_IDENTITY_BANNER},
    {"IDB_SETTINGS_BANNER", IDB_SETTINGS_BANNER},
};

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The comma-separated fields of a statement, quotes kept whole (and removed).
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    for (std::string& field : fields)
        field = Trim(field);
    return fields;
}

int32_t Id(const std::string& name)
{
    const auto found = kIds.find(name);
    EXPECT_NE(found, kIds.end()) << name;
    return found != kIds.end() ? found->second : 0;
}

bool Has(const std::string& style, const std::string& flag)
{
    std::istringstream words(style);
    for (std::string word; words >> word;)
        if (word == flag)
            return true;
    return false;
}

ScriptControl Control(const std::string& statement, const std::string& rest)
{
    const std::vector<std::string> f = Fields(rest);
    ScriptControl c{0, PlatformControlKind::Label, "", 0, 0, 0, 0, 0, false};
    auto rect = [&](size_t at) {
        c.x = std::stoi(f.at(at));
        c.y = std::stoi(f.at(at + 1));
        c.width = std::stoi(f.at(at + 2));
        c.height = std::stoi(f.at(at + 3));
    };
    if (statement == "DEFPUSHBUTTON" || statement == "PUSHBUTTON" || statement == "LTEXT") {
        c.kind = statement == "DEFPUSHBUTTON" ? PlatformControlKind::DefaultButton
                 : statement == "PUSHBUTTON"  ? PlatformControlKind::PushButton
                                              : PlatformControlKind::Label;
        c.text = f.at(0);
        c.id = Id(f.at(1));
        rect(2);
    } else if (statement == "EDITTEXT") {
        c.id = Id(f.at(0));
        rect(1);
        const std::string editStyle = f.size() > 5 ? f[5] : std::string();
        c.kind = Has(editStyle, "ES_PASSWORD") ? PlatformControlKind::PasswordEdit : PlatformControlKind::Edit;
        EXPECT_TRUE(Has(editStyle, "WS_BORDER") && Has(editStyle, "WS_TABSTOP") && Has(editStyle, "ES_AUTOHSCROLL"))
            << rest;
    } else {
        EXPECT_EQ(statement, "CONTROL");
        c.id = Id(f.at(1));
        const std::string& kindStyle = f.at(3);
        rect(4);
        if (Has(kindStyle, "SS_BITMAP")) {
            c.kind = PlatformControlKind::Picture;
            c.picture = static_cast<uint32_t>(Id(f.at(0)));
        } else if (Has(kindStyle, "SS_ETCHEDHORZ")) {
            c.kind = PlatformControlKind::Line;
        } else {
            EXPECT_TRUE(Has(kindStyle, "BS_AUTOCHECKBOX")) << rest;
            c.kind = PlatformControlKind::CheckBox;
            c.text = f.at(0);
        }
        c.disabled = Has(kindStyle, "WS_DISABLED");
    }
    return c;
}

Script Read(const std::string& path)
{
    Script script;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    ScriptDialog* dialog = nullptr;
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (line.empty() || line.rfind("//", 0) == 0 || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        const std::string rest = Trim(line.substr(line.find(first) + first.size()));
        if (second == "BITMAP") {
            script.bitmaps[static_cast<uint32_t>(Id(first))] = Fields(Trim(rest.substr(6))).at(0);
        } else if (second == "DIALOGEX") {
            dialog = &script.dialogs[static_cast<uint32_t>(Id(first))];
            const std::vector<std::string> f = Fields(Trim(rest.substr(8)));
            dialog->width = std::stoi(f.at(2));
            dialog->height = std::stoi(f.at(3));
        } else if (dialog != nullptr && first == "STYLE") {
            dialog->style = rest;
        } else if (dialog != nullptr && first == "CAPTION") {
            dialog->caption = Fields(rest).at(0);
        } else if (dialog != nullptr && first == "FONT") {
            dialog->font = rest;
        } else if (dialog != nullptr && first != "BEGIN" && first != "END") {
            dialog->controls.push_back(Control(first, rest));
        } else if (first == "END") {
            dialog = nullptr;
        }
    }
    return script;
}

std::string Narrow(const PlatformWChar* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

TEST(DialogTemplates, MatchTheResourceScript)
{
    const Script script = Read(std::string(EAPPWD_SOURCE_DIR) + "/resources/EAP-PWD.rc");
    EXPECT_EQ(script.bitmaps.size(), 2u);
    EXPECT_EQ(script.bitmaps.count(IDB_IDENTITY_BANNER), 1u);
    EXPECT_EQ(script.bitmaps.count(IDB_SETTINGS_BANNER), 1u);
    for (const PlatformDialogTemplate* description : {&kIdentityDialogTemplate, &kSettingsDialogTemplate}) {
        SCOPED_TRACE(description->id);
        ASSERT_EQ(script.dialogs.count(description->id), 1u);
        const ScriptDialog& dialog = script.dialogs.at(description->id);
        EXPECT_EQ(dialog.caption, Narrow(description->caption));
        EXPECT_EQ(dialog.width, description->width);
        EXPECT_EQ(dialog.height, description->height);
        for (const char* flag : {"DS_SETFONT", "DS_FIXEDSYS", "DS_MODALFRAME", "WS_POPUP", "WS_CAPTION", "WS_SYSMENU"})
            EXPECT_TRUE(Has(dialog.style, flag)) << flag;
        EXPECT_EQ(Fields(dialog.font).at(0), "8");
        EXPECT_EQ(Fields(dialog.font).at(1), "MS Shell Dlg");
        ASSERT_EQ(dialog.controls.size(), description->controlCount);
        for (uint32_t i = 0; i < description->controlCount; ++i) {
            SCOPED_TRACE(i);
            const ScriptControl& s = dialog.controls[i];
            const PlatformDialogControl& d = description->controls[i];
            EXPECT_EQ(s.id, d.id);
            EXPECT_EQ(s.kind, d.kind);
            EXPECT_EQ(s.text, Narrow(d.text));
            EXPECT_EQ(s.picture, d.picture);
            EXPECT_EQ(s.x, d.x);
            EXPECT_EQ(s.y, d.y);
            EXPECT_EQ(s.width, d.width);
            EXPECT_EQ(s.height, d.height);
            EXPECT_EQ(s.disabled, d.disabled);
        }
    }
}

}  // namespace
