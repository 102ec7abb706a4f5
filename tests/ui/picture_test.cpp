// The dialogs as a person sees them. With EAPPWD_PICTURE_DIR set (tests/ui/pictures.sh does,
// under Wine on its X server), each dialog is shown, the identity dialog with its fields filled
// in, and held on the screen until the script has photographed it: the dialog writes NAME.request (its window
// rectangle, "width height left top") into the folder and waits for NAME.done. Without the
// variable there is nobody to take the picture, and the tests skip.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "host/identity_record.h"
#include "resources/resource.h"
#include "tests/ui/ui_harness.h"
#include "ui/dialogs.h"
#include "ui/ui_entry_points.h"

namespace {

namespace fs = std::filesystem;

fs::path PictureFolder()
{
    const char* folder = std::getenv("EAPPWD_PICTURE_DIR");
    return folder != nullptr ? fs::path(folder) : fs::path();
}

// Asks for the picture and waits (at most a minute) until it has been taken.
void HoldForThePicture(PlatformWindow dialog, const std::string& name)
{
    const fs::path folder = PictureFolder();
    PlatformRect rect{};
    ASSERT_TRUE(Platform_WindowRect(dialog, &rect));
    {
        std::ofstream request(folder / (name + ".part"));
        request << rect.right - rect.left << ' ' << rect.bottom - rect.top << ' ' << rect.left << ' ' << rect.top
                << '\n';
    }
    fs::rename(folder / (name + ".part"), folder / (name + ".request"));
    const fs::path done = folder / (name + ".done");
    for (int i = 0; i < 600 && !fs::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(done)) << "nobody took the picture of " << name;
}

// The person in front of the dialog: types what the user would, then presses a control that
// leaves the dialog open, so that it repaints with the text; at the next turn it holds still
// for the picture and then closes the dialog.
int32_t Photographed(PlatformWindow dialog, uint32_t templateId, uint32_t round)
{
    const bool identity = templateId == IDD_IDENTITY;
    if (round == 0) {
        if (identity) {
            const std::pair<int32_t, const char*> fields[] = {
                {IDC_USERNAME, "alice"}, {IDC_PASSWORD, "correct horse"}, {IDC_DOMAIN, "CORP"}};
            for (const auto& [id, text] : fields)
                EXPECT_TRUE(Platform_SetWindowText(Platform_DialogItem(dialog, id), Wide(text).c_str()));
        }
        return identity ? IDC_USERNAME : IDC_USE_LOGON;
    }
    HoldForThePicture(dialog, identity ? "identity" : "settings");
    return PLATFORM_IDCANCEL;
}

class DialogPicture : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Run by tests/ui/pictures.sh, which takes the pictures; the program's own runs leave
        // these tests out.
        ASSERT_FALSE(PictureFolder().empty()) << "EAPPWD_PICTURE_DIR is not set: nobody takes the pictures";
    }
};

TEST_F(DialogPicture, IdentityDialog)
{
    Platform_Hooks().dialogUser = Photographed;
    EAP_IDENTITY_DIALOG record{};
    EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDCANCEL);
}

TEST_F(DialogPicture, SettingsDialog)
{
    Platform_Hooks().dialogUser = Photographed;
    BYTE* out = nullptr;
    DWORD outSize = 0;
    EXPECT_EQ(RasEapInvokeConfigUI(52, nullptr, 0, nullptr, 0, &out, &outSize), static_cast<DWORD>(NO_ERROR));
}

}  // namespace
