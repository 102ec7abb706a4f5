// The native dialog manager. A dialog is a window record built from its template description,
// with one child record per control holding the control's text; the dialog procedure gets the
// messages that Windows would send it. The screen is the terminal: the user types each edit
// control's text at a prompt (a password control's without echo) and then picks a button. With
// the dialogUser hook set, the hook is the user and no terminal is needed.
//
// Geometry: the desktop is a screen of 1920 x 1080 pixels at (0, 0); a dialog's size comes from
// its template, one horizontal dialog unit being 6/4 pixel and one vertical 13/8 (the base
// units of the 8-point shell font at 96 dots per inch), and it opens at (0, 0).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/utf8.h"

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorTimeout = 1460;
constexpr int32_t kScreenWidth = 1920;
constexpr int32_t kScreenHeight = 1080;
constexpr size_t kLineCapacity = 1024;

// Overwrites a text (it may be a password) before its storage is reused or released.
void Wipe(std::u16string& text)
{
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

void Wipe(char* bytes, size_t length)
{
    volatile char* p = bytes;
    for (size_t i = 0; i < length; ++i)
        p[i] = 0;
}

int32_t HorizontalPixels(int32_t units) { return units * 6 / 4; }
int32_t VerticalPixels(int32_t units) { return units * 13 / 8; }

}  // namespace

// A window of the manager: the desktop, a dialog, or a control of a dialog.
struct HWND__ {
    HWND__* dialog = nullptr;                        // a control's dialog
    const PlatformDialogControl* control = nullptr;  // a control's description
    const PlatformDialogTemplate* description = nullptr;  // a dialog's template
    std::u16string text;
    PlatformRect rect{};  // a dialog's and the desktop's; a control's follows its dialog
    intptr_t userData = 0;
    bool ended = false;
    intptr_t result = 0;
    std::vector<std::unique_ptr<HWND__>> controls;

    HWND__() = default;
    HWND__(const HWND__&) = delete;
    HWND__& operator=(const HWND__&) = delete;
    ~HWND__() { Wipe(text); }
};

namespace {

bool IsDialog(const HWND__* window) { return window != nullptr && window->description != nullptr; }

HWND__* FindControl(HWND__* dialog, int32_t id)
{
    if (!IsDialog(dialog) || id == PLATFORM_IDC_STATIC)
        return nullptr;
    for (const auto& control : dialog->controls) {
        if (control->control->id == id)
            return control.get();
    }
    return nullptr;
}

// The dialog's windows, as the template lays them out.
void Build(HWND__* dialog, const PlatformDialogTemplate* description)
{
    dialog->description = description;
    if (description->caption != nullptr)
        dialog->text = description->caption;
    dialog->rect = PlatformRect{0, 0, HorizontalPixels(description->width), VerticalPixels(description->height)};
    for (uint32_t i = 0; i < description->controlCount; ++i) {
        auto control = std::make_unique<HWND__>();
        control->dialog = dialog;
        control->control = &description->controls[i];
        if (control->control->text != nullptr)
            control->text = control->control->text;
        dialog->controls.push_back(std::move(control));
    }
}

// The control that gets the keyboard focus first: the first enabled edit control or button.
HWND__* FirstFocus(HWND__* dialog)
{
    for (const auto& window : dialog->controls) {
        const PlatformControlKind kind = window->control->kind;
        if (!window->control->disabled &&
            (kind == PlatformControlKind::Edit || kind == PlatformControlKind::PasswordEdit ||
             kind == PlatformControlKind::PushButton || kind == PlatformControlKind::DefaultButton))
            return window.get();
    }
    return nullptr;
}

uintptr_t CommandParameter(int32_t id) { return static_cast<uint16_t>(id); }

// --- The terminal -------------------------------------------------------------------------------

std::string Utf8(const std::u16string& text)
{
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(Platform_WideToAnsi(text.c_str(), out.data(), static_cast<uint32_t>(out.size())));
    return out;
}

struct Terminal {
    int fd = -1;

    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool OpenTerminal(Terminal* terminal)
{
    const char* device = std::getenv("EAPPWD_DIALOG_TERMINAL");
    if (device == nullptr || *device == '\0')
        device = "/dev/tty";
    terminal->fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return terminal->fd >= 0;
}

void Write(const Terminal& terminal, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(terminal.fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

// Reads one line without its end into line (at most kLineCapacity - 1 bytes are kept, the rest
// of a longer line is read and dropped). False at the end of input before any byte.
bool ReadLine(const Terminal& terminal, char* line, size_t* length)
{
    *length = 0;
    bool any = false;
    for (;;) {
        char c;
        const ssize_t got = read(terminal.fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return any;
        any = true;
        if (c == '\n')
            return true;
        if (c != '\r' && *length < kLineCapacity - 1)
            line[(*length)++] = c;
    }
}

// The label that names an edit control: the nearest label to its left on the same row.
const PlatformDialogControl* LabelOf(const HWND__* dialog, const PlatformDialogControl* edit)
{
    const PlatformDialogControl* best = nullptr;
    int32_t bestDistance = 0;
    const int32_t middle = edit->y + edit->height / 2;
    for (const auto& window : dialog->controls) {
        const PlatformDialogControl* label = window->control;
        if (label->kind != PlatformControlKind::Label || label->text == nullptr || label->x >= edit->x)
            continue;
        const int32_t labelMiddle = label->y + label->height / 2;
        const int32_t distance = labelMiddle > middle ? labelMiddle - middle : middle - labelMiddle;
        if (distance <= edit->height && (best == nullptr || distance < bestDistance)) {
            best = label;
            bestDistance = distance;
        }
    }
    return best;
}

bool IsLabelOfAnEdit(const HWND__* dialog, const PlatformDialogControl* label)
{
    for (const auto& window : dialog->controls) {
        const PlatformControlKind kind = window->control->kind;
        if ((kind == PlatformControlKind::Edit || kind == PlatformControlKind::PasswordEdit) &&
            LabelOf(dialog, window->control) == label)
            return true;
    }
    return false;
}

bool IsButton(const PlatformDialogControl* control)
{
    return control->kind == PlatformControlKind::PushButton || control->kind == PlatformControlKind::DefaultButton;
}

// The caption and the texts that are not an edit control's label.
void Show(const Terminal& terminal, const HWND__* dialog)
{
    Write(terminal, "\n== " + Utf8(dialog->text) + " ==\n");
    for (const auto& window : dialog->controls) {
        const PlatformDialogControl* control = window->control;
        if (control->kind == PlatformControlKind::Label && !IsLabelOfAnEdit(dialog, control))
            Write(terminal, Utf8(window->text) + "\n");
        else if (control->kind == PlatformControlKind::CheckBox)
            Write(terminal, "[ ] " + Utf8(window->text) + (control->disabled ? " (unavailable)\n" : "\n"));
    }
}

// Prompts for one edit control's text; a password control's is read without echo.
void AskText(const Terminal& terminal, const HWND__* dialog, HWND__* edit)
{
    // Echo goes off before the prompt appears, so that nothing typed after it is shown.
    const bool hidden = edit->control->kind == PlatformControlKind::PasswordEdit;
    termios saved{};
    const bool quiet = hidden && tcgetattr(terminal.fd, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(terminal.fd, TCSADRAIN, &silent);
    }
    const PlatformDialogControl* label = LabelOf(dialog, edit->control);
    Write(terminal, (label != nullptr ? Utf8(label->text) : std::string("Text:")) + " ");
    char line[kLineCapacity];
    size_t length = 0;
    const bool read = ReadLine(terminal, line, &length);
    if (quiet)
        tcsetattr(terminal.fd, TCSADRAIN, &saved);
    Wipe(edit->text);
    // Room for the whole text first: a buffer outgrown while a password is appended would be
    // released unwiped.
    edit->text.reserve(length);
    if (read)
        AppendUtf16FromUtf8(edit->text, line, length);
    Wipe(line, sizeof(line));
}

// Offers the buttons until one is chosen, by its number or the first letter of its text; the
// end of input closes the dialog the way its close box does, with IDCANCEL.
int32_t AskButton(const Terminal& terminal, const HWND__* dialog)
{
    std::vector<const HWND__*> buttons;
    std::string offer;
    for (const auto& window : dialog->controls) {
        if (IsButton(window->control) && !window->control->disabled) {
            buttons.push_back(window.get());
            offer.append("[").append(std::to_string(buttons.size())).append("] ");
            offer.append(Utf8(window->text)).append("  ");
        }
    }
    for (;;) {
        Write(terminal, offer + "? ");
        char line[kLineCapacity];
        size_t length = 0;
        if (!ReadLine(terminal, line, &length))
            return PLATFORM_IDCANCEL;
        const std::string answer(line, length);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const std::string text = Utf8(buttons[i]->text);
            const bool byNumber = answer == std::to_string(i + 1);
            const bool byLetter = answer.size() == 1 && !text.empty() &&
                                  (answer[0] | 0x20) == (text[0] | 0x20);
            if (byNumber || byLetter)
                return buttons[i]->control->id;
        }
    }
}

int32_t TerminalTurn(const Terminal& terminal, HWND__* dialog, uint32_t round)
{
    if (round == 0) {
        Show(terminal, dialog);
        for (const auto& window : dialog->controls) {
            const PlatformControlKind kind = window->control->kind;
            if ((kind == PlatformControlKind::Edit || kind == PlatformControlKind::PasswordEdit) &&
                !window->control->disabled)
                AskText(terminal, dialog, window.get());
        }
    }
    return AskButton(terminal, dialog);
}

}  // namespace

intptr_t PlatformBackend_DialogBox(const PlatformDialogTemplate* dialog, PlatformModule resources,
                                   PlatformWindow parent, PlatformDialogProc proc, intptr_t param)
{
    static_cast<void>(resources);
    static_cast<void>(parent);
    if (dialog == nullptr || proc == nullptr) {
        Platform_SetLastError(kErrorInvalidParameter);
        return PLATFORM_DIALOG_FAILED;
    }
    const auto user = Platform_Hooks().dialogUser;
    Terminal terminal;
    if (user == nullptr && !OpenTerminal(&terminal)) {
        Platform_SetLastError(PLATFORM_ERROR_NO_SCREEN);
        return PLATFORM_DIALOG_FAILED;
    }
    HWND__ window;
    Build(&window, dialog);
    proc(&window, PLATFORM_WM_INITDIALOG, reinterpret_cast<uintptr_t>(FirstFocus(&window)), param);
    for (uint32_t round = 0; !window.ended; ++round) {
        if (round == PLATFORM_DIALOG_ROUNDS) {
            Platform_SetLastError(kErrorTimeout);
            return PLATFORM_DIALOG_FAILED;
        }
        const int32_t id = user != nullptr ? user(&window, dialog->id, round) : TerminalTurn(terminal, &window, round);
        proc(&window, PLATFORM_WM_COMMAND, CommandParameter(id), reinterpret_cast<intptr_t>(FindControl(&window, id)));
    }
    return window.result;
}

bool Platform_EndDialog(PlatformWindow dialog, intptr_t result)
{
    if (!IsDialog(dialog))
        return false;
    dialog->ended = true;
    dialog->result = result;
    return true;
}

PlatformWindow Platform_DialogItem(PlatformWindow dialog, int32_t id) { return FindControl(dialog, id); }

uint32_t Platform_GetWindowText(PlatformWindow window, PlatformWChar* buffer, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    const size_t length = window == nullptr ? 0 : window->text.size() < capacity - 1 ? window->text.size() : capacity - 1;
    for (size_t i = 0; i < length; ++i)
        buffer[i] = window->text[i];
    buffer[length] = 0;
    return static_cast<uint32_t>(length);
}

bool Platform_SetWindowText(PlatformWindow window, const PlatformWChar* text)
{
    if (window == nullptr)
        return false;
    Wipe(window->text);
    if (text != nullptr)
        window->text = text;
    return true;
}

void Platform_SetDialogUserData(PlatformWindow dialog, intptr_t value)
{
    if (dialog != nullptr)
        dialog->userData = value;
}

intptr_t Platform_DialogUserData(PlatformWindow dialog) { return dialog != nullptr ? dialog->userData : 0; }

PlatformWindow Platform_DesktopWindow()
{
    // Made once and kept for the life of the process.
    static HWND__* const desktop = [] {
        auto* window = new HWND__;
        window->rect = PlatformRect{0, 0, kScreenWidth, kScreenHeight};
        return window;
    }();
    return desktop;
}

bool PlatformBackend_WindowRect(PlatformWindow window, PlatformRect* rect)
{
    if (window == nullptr)
        return false;
    if (window->control == nullptr) {
        *rect = window->rect;
        return true;
    }
    const PlatformRect& dialog = window->dialog->rect;
    const PlatformDialogControl* control = window->control;
    const int32_t left = dialog.left + HorizontalPixels(control->x);
    const int32_t top = dialog.top + VerticalPixels(control->y);
    *rect = PlatformRect{left, top, left + HorizontalPixels(control->width), top + VerticalPixels(control->height)};
    return true;
}

bool PlatformBackend_MoveWindow(PlatformWindow window, int32_t x, int32_t y)
{
    if (!IsDialog(window))
        return false;
    window->rect = PlatformRect{x, y, x + window->rect.right - window->rect.left, y + window->rect.bottom - window->rect.top};
    return true;
}
