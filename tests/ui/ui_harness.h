// What the user-interface tests share: the trace lines the library sent (through the seam's
// trace hooks), a registry of the test's own (natively a fresh folder; under Wine the prefix's),
// and a scripted user in front of the dialogs (the seam's dialogUser hook), which types into
// the edit controls and presses buttons in both builds: natively in the dialog manager, under
// Wine in the real dialog.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

using WideString = std::basic_string<PlatformWChar>;

WideString Wide(const std::string& ascii);
WideString Repeat(PlatformWChar c, size_t count);

struct TraceLine {
    uint32_t level;  // the upper half of the flags word
    std::string text;
};

// What the scripted user does: the texts to type (by control id) once the dialog is up, then
// the buttons to press, one per round; after the last it presses IDCANCEL.
struct DialogScript {
    std::vector<std::pair<int32_t, WideString>> fields;
    std::vector<int32_t> presses;
};

// What the scripted user saw of each dialog shown, at its first round.
struct ShownDialog {
    uint32_t templateId;
    WideString caption;
    PlatformRect rect;
    PlatformRect desktop;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines sent since the test began (or since ClearTrace), in order.
    const std::vector<TraceLine>& Lines() const;
    void ClearTrace();
    bool Traced(const std::string& text) const;
    // Whether the lines contain `expected` in this order (other lines may lie between).
    ::testing::AssertionResult TracedInOrder(const std::vector<std::string>& expected) const;
    // Whether any line contains `text`.
    bool AnyLineContains(const std::string& text) const;

    // From now on the trace service sets the last error to `error` with every line, as the
    // real one may through the registry and the debugger (nullopt: it leaves it alone).
    void TraceSetsLastError(std::optional<uint32_t> error);

    // The user in front of every dialog the test opens.
    void Script(DialogScript script);
    const std::vector<ShownDialog>& Shown() const;

    std::filesystem::path registryRoot_;
    int64_t localLive_ = 0;
};
