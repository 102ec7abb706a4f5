// The native dialog manager's screen, the terminal: a person at a pseudo-terminal answers each
// prompt once it appears, as someone at the keyboard would.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/identity_record.h"
#include "tests/ui/ui_harness.h"
#include "ui/dialogs.h"
#include "ui/ui_entry_points.h"

namespace {

// The prompts the person waits for and what they type after each; a null answer closes the
// terminal instead.
using Conversation = std::vector<std::pair<std::string, const char*>>;

class Terminal : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Platform_Hooks().dialogUser = nullptr;
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        ASSERT_EQ(setenv("EAPPWD_DIALOG_TERMINAL", ptsname(master_), 1), 0);
    }
    void TearDown() override
    {
        if (person_.joinable())
            person_.join();
        if (master_ >= 0)
            close(master_);
        unsetenv("EAPPWD_DIALOG_TERMINAL");
        UiTest::TearDown();
    }

    // Starts the person: reads what the dialog shows and answers each prompt in turn.
    void Converse(Conversation conversation)
    {
        person_ = std::thread([this, conversation = std::move(conversation)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // A person who gives up walks away from the terminal, so that a dialog still
            // waiting for a line ends (and the test fails) instead of waiting for ever.
            const auto giveUp = [this] {
                close(master_);
                master_ = -1;
            };
            size_t seen = 0;
            for (const auto& [prompt, answer] : conversation) {
                while (shown_.find(prompt, seen) == std::string::npos) {
                    if (std::chrono::steady_clock::now() > deadline)
                        return giveUp();
                    pollfd ready{master_, POLLIN, 0};
                    if (poll(&ready, 1, 100) <= 0)
                        continue;
                    char chunk[512];
                    const ssize_t got = read(master_, chunk, sizeof(chunk));
                    if (got < 0 && errno == EIO) {
                        // The terminal's far end is closed: the dialog before this one has
                        // closed it, and this one has not opened it yet.
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        continue;
                    }
                    if (got <= 0)
                        return giveUp();
                    shown_.append(chunk, static_cast<size_t>(got));
                }
                seen = shown_.find(prompt, seen) + prompt.size();
                if (answer == nullptr) {
                    close(master_);
                    master_ = -1;
                    return;
                }
                const std::string line = std::string(answer) + "\n";
                if (write(master_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    return;
            }
            // What the dialog shows after the last answer (the echo of it).
            pollfd ready{master_, POLLIN, 0};
            char chunk[512];
            while (poll(&ready, 1, 100) > 0) {
                const ssize_t got = read(master_, chunk, sizeof(chunk));
                if (got <= 0)
                    break;
                shown_.append(chunk, static_cast<size_t>(got));
            }
        });
    }

    // Everything the terminal showed, its line ends as written (the terminal adds a carriage
    // return to each); valid once the person is done.
    const std::string& Shown()
    {
        if (person_.joinable())
            person_.join();
        std::erase(shown_, '\r');
        return shown_;
    }

    int master_ = -1;
    std::thread person_;
    std::string shown_;
};

TEST_F(Terminal, PromptsEachFieldAndHidesThePassword)
{
    Converse({{"Username: ", "alice"}, {"Password: ", "s3cr3t-pw"}, {"Logon domain: ", "CORP"}, {"? ", "o"}});
    EAP_IDENTITY_DIALOG record{};
    EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_IDOK);
    EXPECT_EQ(WideString(record.wszIdentity), Wide("CORP\\alice"));
    EXPECT_EQ(WideString(record.wszPassword), Wide("s3cr3t-pw"));
    const std::string& shown = Shown();
    EXPECT_NE(shown.find("== Enter Identity =="), std::string::npos) << shown;
    EXPECT_NE(shown.find("[1] OK  [2] Cancel"), std::string::npos) << shown;
    EXPECT_NE(shown.find("alice"), std::string::npos) << "the user name is echoed";
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
}

TEST_F(Terminal, ButtonsAreChosenByLetterOrNumberAndTheEndOfInputCancels)
{
    struct Case {
        const char* name;
        Conversation conversation;
        intptr_t result;
    };
    const std::vector<Case> cases = {
        {"cancel by letter", {{"Username: ", "alice"}, {"Password: ", "x"}, {"Logon domain: ", ""}, {"? ", "C"}},
         PLATFORM_IDCANCEL},
        {"an unknown answer asks again", {{"Username: ", "alice"}, {"Password: ", "x"}, {"Logon domain: ", ""},
                                          {"? ", "maybe"}, {"? ", "1"}},
         PLATFORM_IDOK},
        {"terminal closed", {{"Username: ", nullptr}}, PLATFORM_IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (master_ < 0) {
            master_ = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master_, 0);
            ASSERT_EQ(grantpt(master_), 0);
            ASSERT_EQ(unlockpt(master_), 0);
            ASSERT_EQ(setenv("EAPPWD_DIALOG_TERMINAL", ptsname(master_), 1), 0);
        }
        shown_.clear();
        Converse(c.conversation);
        EAP_IDENTITY_DIALOG record{};
        EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), c.result);
        Shown();
        if (c.result == PLATFORM_IDOK)
            EXPECT_EQ(WideString(record.wszIdentity), Wide("alice"));
        else
            EXPECT_EQ(WideString(record.wszIdentity), WideString());
    }
}

TEST_F(Terminal, TheSettingsDialogShowsItsTexts)
{
    Converse({{"? ", "2"}});
    EXPECT_EQ(RasEapInvokeConfigUI(52, nullptr, 0, nullptr, 0, nullptr, nullptr), static_cast<DWORD>(NO_ERROR));
    const std::string& shown = Shown();
    EXPECT_TRUE(Traced("DisplaySettings :: returning with: 2"));
    for (const char* text : {"== Settings ==", "Vellicor EAP-pwd Method for Windows based on RFC 5931.\n",
                             "When connecting:\n",
                             "[ ] Automatically use my Windows logon name and password (and domain if any). "
                             "(unavailable)\n"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << " in\n" << shown;
}

TEST_F(Terminal, WithoutATerminalTheDialogDoesNotOpen)
{
    ASSERT_EQ(setenv("EAPPWD_DIALOG_TERMINAL", "/nonexistent/tty", 1), 0);
    EAP_IDENTITY_DIALOG record{};
    EXPECT_EQ(PromptForIdentityInformation(nullptr, &record), PLATFORM_DIALOG_FAILED);
    EXPECT_TRUE(Traced("PromptForIdentityInformation :: error opening dialog, status: 1400"));
}

}  // namespace
