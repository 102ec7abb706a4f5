// The dialog procedures driven the way the platform drives them (natively by the dialog manager,
// under Wine by the real dialog box), the centering arithmetic and the settings dialog.
#include <cstring>
#include <vector>

#include "host/identity_record.h"
#include "resources/resource.h"
#include "tests/ui/ui_harness.h"
#include "ui/dialogs.h"
#include "ui/ui_entry_points.h"

namespace {

bool AllZero(const void* block, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

class IdentityDialog : public UiTest {};

// What the dialog makes of the three fields. The identity field holds 273 code units and its
// terminator, the password field 256 and its terminator; the domain is read first.
TEST_F(IdentityDialog, ComposesTheIdentityWithinItsField)
{
    const WideString domain270 = Repeat('D', 270);
    struct Case {
        const char* name;
        WideString domain;
        WideString user;
        WideString password;
        WideString identity;
        WideString storedPassword;
    };
    const std::vector<Case> cases = {
        {"domain and user", Wide("CORP"), Wide("alice"), Wide("secret"), Wide("CORP\\alice"), Wide("secret")},
        {"no domain", Wide(""), Wide("alice"), Wide("pw"), Wide("alice"), Wide("pw")},
        {"all empty", Wide(""), Wide(""), Wide(""), Wide(""), Wide("")},
        {"300-character password", Wide("CORP"), Wide("alice"), Repeat('p', 300), Wide("CORP\\alice"), Repeat('p', 256)},
        {"long domain leaves less room for the user", domain270, Wide("alice12345"), Wide("x"), domain270 + Wide("\\al"),
         Wide("x")},
        {"domain leaving room for the backslash only", Repeat('D', 272), Wide("alice"), Wide("x"),
         Repeat('D', 272) + Wide("\\"), Wide("x")},
        {"domain filling the field", Repeat('D', 273), Wide("alice"), Wide("x"), Repeat('D', 273), Wide("x")},
        {"domain longer than the field", Repeat('D', 300), Wide("alice"), Wide("x"), Repeat('D', 273), Wide("x")},
        {"user longer than the field", Wide(""), Repeat('u', 300), Wide("x"), Repeat('u', 273), Wide("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(DialogScript{{{IDC_USERNAME, c.user}, {IDC_PASSWORD, c.password}, {IDC_DOMAIN, c.domain}}, {PLATFORM_IDOK}});
        EAP_IDENTITY_DIALOG record{};
        EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDOK);
        EXPECT_EQ(WideString(record.wszIdentity), c.identity);
        EXPECT_EQ(WideString(record.wszPassword), c.storedPassword);
        // Nothing beyond the strings was written: the rest of each field is still zero.
        const size_t identityUsed = c.identity.size() + 1;
        EXPECT_TRUE(AllZero(record.wszIdentity + identityUsed, (IDENTITY_UNITS - identityUsed) * sizeof(WCHAR)));
        const size_t passwordUsed = c.storedPassword.size() + 1;
        EXPECT_TRUE(AllZero(record.wszPassword + passwordUsed, (PASSWORD_UNITS - passwordUsed) * sizeof(WCHAR)));
    }
}

TEST_F(IdentityDialog, CancelLeavesTheRecordAsGiven)
{
    Script(DialogScript{{{IDC_USERNAME, Wide("alice")}, {IDC_PASSWORD, Wide("secret")}, {IDC_DOMAIN, Wide("CORP")}},
                        {PLATFORM_IDCANCEL}});
    EAP_IDENTITY_DIALOG record{};
    EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDCANCEL);
    EXPECT_TRUE(AllZero(&record, sizeof(record)));
    EXPECT_TRUE(TracedInOrder({"IdentityDialogProc :: returning - 1", "PromptForIdentityInformation :: user canceled",
                               "PromptForIdentityInformation :: returning with: 2"}));
    EXPECT_FALSE(AnyLineContains("IDOK"));
}

TEST_F(IdentityDialog, OtherControlsLeaveTheDialogOpen)
{
    Script(DialogScript{{{IDC_USERNAME, Wide("alice")}}, {IDC_USERNAME, IDC_DOMAIN, IDC_PASSWORD, PLATFORM_IDOK}});
    EAP_IDENTITY_DIALOG record{};
    EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDOK);
    EXPECT_EQ(WideString(record.wszIdentity), Wide("alice"));
}

TEST_F(IdentityDialog, TracesItsStepsButNotThePassword)
{
    Script(DialogScript{{{IDC_USERNAME, Wide("alice")}, {IDC_PASSWORD, Wide("hunter2hunter2")}, {IDC_DOMAIN, Wide("CORP")}},
                        {PLATFORM_IDOK}});
    EAP_IDENTITY_DIALOG record{};
    ASSERT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDOK);
    char address[16];
    std::snprintf(address, sizeof(address), "%08X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&record)));
    const std::string at(address);
    EXPECT_TRUE(TracedInOrder({
        "PromptForIdentityInformation :: called with " + at + " buffer",
        "IdentityDialogProc :: " + at + " - WM_INITDIALOG",
        "CenterDialog :: centered",
        "IdentityDialogProc :: " + at + " - IDOK",
        "IdentityDialogProc :: username : CORP\\alice",
        "IdentityDialogProc :: returning - 1",
        "PromptForIdentityInformation :: user pressed ok",
        "PromptForIdentityInformation :: returning with: 1",
    }));
    EXPECT_FALSE(AnyLineContains("hunter2"));
}

TEST_F(IdentityDialog, IsTheIdentityTemplateCenteredOnTheDesktop)
{
    Script(DialogScript{{}, {PLATFORM_IDOK}});
    EAP_IDENTITY_DIALOG record{};
    ASSERT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDOK);
    ASSERT_EQ(Shown().size(), 1u);
    const ShownDialog& shown = Shown()[0];
    EXPECT_EQ(shown.templateId, static_cast<uint32_t>(IDD_IDENTITY));
    EXPECT_EQ(shown.caption, Wide("Enter Identity"));
    const PlatformRect& d = shown.desktop;
    const PlatformRect& w = shown.rect;
    EXPECT_GT(w.right - w.left, 0);
    EXPECT_EQ(w.left, (d.left + d.right) / 2 - (w.right - w.left) / 2);
    EXPECT_EQ(w.top, (d.top + d.bottom) / 2 - (w.bottom - w.top) / 2);
}

TEST_F(IdentityDialog, ADialogThatStaysOpenIsEndedAfterItsRounds)
{
    Script(DialogScript{{}, std::vector<int32_t>(PLATFORM_DIALOG_ROUNDS, IDC_DOMAIN)});
    EAP_IDENTITY_DIALOG record{};
    EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_DIALOG_FAILED);
    EXPECT_TRUE(Traced("PromptForIdentityInformation :: error opening dialog, status: 1460"));
    EXPECT_TRUE(AllZero(&record, sizeof(record)));
}

// --- Centering ---------------------------------------------------------------------------------

struct Geometry {
    PlatformRect desktop;
    PlatformRect dialog;
    bool rectsAvailable;
    int moves;
    int32_t x;
    int32_t y;
};
Geometry* g_geometry = nullptr;
PlatformWindow const kDialog = reinterpret_cast<PlatformWindow>(uintptr_t{0xD1A1});

bool WindowRect(PlatformWindow window, PlatformRect* rect)
{
    if (!g_geometry->rectsAvailable)
        return false;
    *rect = window == kDialog ? g_geometry->dialog : g_geometry->desktop;
    return true;
}

bool MoveWindow(PlatformWindow window, int32_t x, int32_t y)
{
    EXPECT_EQ(window, kDialog);
    ++g_geometry->moves;
    g_geometry->x = x;
    g_geometry->y = y;
    return true;
}

class Centering : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        g_geometry = &geometry_;
        Platform_Hooks().windowRect = WindowRect;
        Platform_Hooks().moveWindow = MoveWindow;
    }
    void TearDown() override
    {
        g_geometry = nullptr;
        UiTest::TearDown();
    }
    Geometry geometry_{};
};

TEST_F(Centering, PlacesTheDialogsCenterOnTheDesktopsTruncatingTowardZero)
{
    struct Case {
        const char* name;
        PlatformRect desktop;
        PlatformRect dialog;
        int32_t x;
        int32_t y;
    };
    const Case cases[] = {
        {"400 x 300 on 1920 x 1080", {0, 0, 1920, 1080}, {0, 0, 400, 300}, 760, 390},
        {"the dialog's own position does not count", {0, 0, 1920, 1080}, {1500, -40, 1900, 260}, 760, 390},
        {"desktop left of the primary screen", {-1920, 0, 0, 1080}, {100, 100, 500, 400}, -1160, 390},
        // -1921 / 2 is -960 and 301 / 2 is 150: truncation, not the floor (-961).
        {"odd negative sums", {-1921, -1, 0, 1080}, {0, 0, 401, 301}, -1160, 389},
        {"dialog larger than the desktop", {0, 0, 800, 600}, {0, 0, 1000, 700}, -100, -50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        geometry_ = Geometry{c.desktop, c.dialog, true, 0, 0, 0};
        CenterDialog(kDialog);
        EXPECT_EQ(geometry_.moves, 1);
        EXPECT_EQ(geometry_.x, c.x);
        EXPECT_EQ(geometry_.y, c.y);
    }
    EXPECT_TRUE(TracedInOrder({"CenterDialog :: 0000D1A1", "CenterDialog :: centered"}));
}

TEST_F(Centering, LeavesAWindowWithoutRectanglesWhereItIs)
{
    geometry_ = Geometry{{0, 0, 1920, 1080}, {0, 0, 400, 300}, false, 0, 0, 0};
    CenterDialog(kDialog);
    EXPECT_EQ(geometry_.moves, 0);
    EXPECT_FALSE(Traced("CenterDialog :: centered"));
}

// --- The settings dialog -----------------------------------------------------------------------

intptr_t UnshownDialog(const PlatformDialogTemplate*, PlatformModule, PlatformWindow, PlatformDialogProc, intptr_t)
{
    Platform_SetLastError(1400);
    return PLATFORM_DIALOG_FAILED;
}

class SettingsDialog : public UiTest {};

TEST_F(SettingsDialog, InformsAndReturnsNoErrorWhateverTheUserDoes)
{
    struct Case {
        const char* name;
        int32_t press;
        bool shown;
        const char* result;
    };
    const Case cases[] = {
        {"OK", PLATFORM_IDOK, true, "DisplaySettings :: returning with: 1"},
        {"Cancel", PLATFORM_IDCANCEL, true, "DisplaySettings :: returning with: 2"},
        {"not shown", PLATFORM_IDOK, false, "DisplaySettings :: returning with: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        Script(DialogScript{{}, {IDC_USE_LOGON, c.press}});
        Platform_Hooks().dialogBox = c.shown ? nullptr : UnshownDialog;
        BYTE connection[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        BYTE* out = reinterpret_cast<BYTE*>(uintptr_t{0x1234});
        DWORD outSize = 99;
        EXPECT_EQ(RasEapInvokeConfigUI(52, nullptr, 0, connection, sizeof(connection), &out, &outSize),
                  static_cast<DWORD>(NO_ERROR));
        // No connection data comes back, and the host's stale values do not either.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outSize, 0u);
        EXPECT_TRUE(TracedInOrder({"RasEapInvokeConfigUI :: return NO_ERROR", "DisplaySettings :: enter", c.result}));
        EXPECT_EQ(Traced("SettingsDialogProc :: 00000000 - WM_INITDIALOG"), c.shown);
        EXPECT_EQ(Traced("SettingsDialogProc :: IDOK"), c.shown && c.press == PLATFORM_IDOK);
    }
    ASSERT_EQ(Shown().size(), 2u);
    EXPECT_EQ(Shown()[0].templateId, static_cast<uint32_t>(IDD_SETTINGS));
    EXPECT_EQ(Shown()[0].caption, Wide("Settings"));
}

}  // namespace
