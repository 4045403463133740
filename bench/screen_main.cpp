// The desktop window's side of the page benchmarks: types on the X display through XTEST and
// watches the screen in Xvfb's frame-buffer file (Xvfb -fbdir), which the server maps and
// updates in place, so a change is seen as soon as it is drawn. One command per line on
// standard input, one answer line each; times are CLOCK_MONOTONIC nanoseconds (the clock of
// node's process.hrtime), so the runner can set them against its own.
//
//   bench_screen FRAMEBUFFER_FILE        (DISPLAY names the display)
//
//   type TEXT                      -> ok             keys for the characters (letters, capitals, digits, space, . / - _)
//   key KEYSYM                     -> sent T         one key (e.g. Return, BackSpace, a, ctrl+shift+k)
//   key-change KEYSYM X Y W H MS   -> sent T at T2   one key, then the first change inside the box
//   colour R G B MIN MS            -> at T           when MIN pixels within 4 of R,G,B are shown
//   key-colour KEYSYM R G B MIN MS -> sent T at T2   one key, then as colour
//   where R G B                    -> box X Y W H    the box around the pixels of that colour (or none)
//   click X Y                      -> ok             the first button at that point (focuses the window)
//   move X Y                       -> ok             the pointer to that point
// A wait that runs out answers "timeout" in place of "at T". Any KEYSYM may be preceded by
// modifiers joined with '+' (ctrl, shift, alt), held around the key.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The XWD file: a header of big-endian 32-bit fields, the colour map, then 32-bit pixels.
class Frame {
public:
    explicit Frame(const char* path) {
        fd_ = ::open(path, O_RDONLY);
        if (fd_ < 0) throw std::runtime_error(std::string("cannot open ") + path);
        struct stat st {};
        ::fstat(fd_, &st);
        size_ = static_cast<std::size_t>(st.st_size);
        data_ = static_cast<const unsigned char*>(::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0));
        if (data_ == MAP_FAILED) throw std::runtime_error("cannot map the frame buffer");
        const std::uint32_t header = field(0);
        width = static_cast<int>(field(4));
        height = static_cast<int>(field(5));
        little_ = field(7) == 0;
        stride_ = field(12);
        masks_[0] = field(14);
        masks_[1] = field(15);
        masks_[2] = field(16);
        for (int c = 0; c < 3; ++c) shifts_[c] = __builtin_ctz(masks_[c]);
        pixels_ = data_ + header + field(19) * 12;
    }

    int width = 0, height = 0;

    std::uint32_t pixel(int x, int y) const {
        const unsigned char* p = pixels_ + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4;
        return little_ ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
                       : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24);
    }
    int channel(std::uint32_t v, int c) const { return static_cast<int>((v & masks_[c]) >> shifts_[c]); }

    std::uint64_t hash(int x, int y, int w, int h) const {
        std::uint64_t sum = 1469598103934665603ull;
        for (int row = y; row < y + h && row < height; ++row) {
            for (int col = x; col < x + w && col < width; ++col) sum = (sum ^ pixel(col, row)) * 1099511628211ull;
        }
        return sum;
    }

    bool near(std::uint32_t v, int r, int g, int b) const {
        return std::abs(channel(v, 0) - r) <= 4 && std::abs(channel(v, 1) - g) <= 4 && std::abs(channel(v, 2) - b) <= 4;
    }

    int count(int r, int g, int b) const {
        int n = 0;
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const std::uint32_t v = pixel(col, row);
                if (near(v, r, g, b)) ++n;
            }
        }
        return n;
    }

private:
    std::uint32_t field(int i) const {
        const unsigned char* p = data_ + i * 4;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    }
    int fd_ = -1;
    std::size_t size_ = 0;
    const unsigned char* data_ = nullptr;
    const unsigned char* pixels_ = nullptr;
    std::uint32_t stride_ = 0;
    bool little_ = true;
    std::uint32_t masks_[3]{};
    int shifts_[3]{};
};

class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("cannot open the display");
    }
    ~Keyboard() { XCloseDisplay(display_); }

    void press(KeySym sym, bool shift = false) {
        press(sym, shift ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{});
    }

    void press(KeySym sym, const std::vector<KeySym>& modifiers) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        for (KeySym m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
        XFlush(display_);
    }

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }

    void click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

    void type(const std::string& text) {
        for (char c : text) {
            KeySym sym = NoSymbol;
            bool shift = false;
            if (c == ' ') sym = XK_space;
            else if (c == '.') sym = XK_period;
            else if (c == '/') sym = XK_slash;
            else if (c == '-') sym = XK_minus;
            else if (c == '_') sym = XK_minus, shift = true;
            // The keysym of a capital names the same key as its small letter.
            else if (c >= 'A' && c <= 'Z') sym = XStringToKeysym(std::string(1, c).c_str()), shift = true;
            else sym = XStringToKeysym(std::string(1, c).c_str());
            if (sym == NoSymbol) continue;
            press(sym, shift);
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

private:
    Display* display_;
};

// A small box is looked at every quarter millisecond; counting a colour over the whole screen
// costs more, so that is done every 2 ms.
template <class Done>
bool wait_until(int limit_ms, std::chrono::microseconds step, Done done) {
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
constexpr std::chrono::microseconds box_step{250};
constexpr std::chrono::microseconds screen_step{2000};

// "ctrl+shift+k" -> k with Control and Shift held.
std::pair<KeySym, std::vector<KeySym>> parse_key(const std::string& name) {
    std::vector<KeySym> modifiers;
    std::size_t start = 0;
    for (std::size_t plus = name.find('+'); plus != std::string::npos; plus = name.find('+', start)) {
        const std::string m = name.substr(start, plus - start);
        if (m == "ctrl") modifiers.push_back(XK_Control_L);
        else if (m == "shift") modifiers.push_back(XK_Shift_L);
        else if (m == "alt") modifiers.push_back(XK_Alt_L);
        start = plus + 1;
    }
    return {XStringToKeysym(name.substr(start).c_str()), modifiers};
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_screen FRAMEBUFFER_FILE\n");
        return 2;
    }
    Frame frame(argv[1]);
    Keyboard keys;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::ostringstream out;
        if (cmd == "type") {
            std::string text = line.size() > 5 ? line.substr(5) : "";
            keys.type(text);
            out << "ok";
        } else if (cmd == "key" || cmd == "key-change" || cmd == "key-colour") {
            std::string name;
            in >> name;
            const auto [sym, modifiers] = parse_key(name);
            if (cmd == "key") {
                const auto sent = now_ns();
                keys.press(sym, modifiers);
                out << "sent " << sent;
            } else if (cmd == "key-change") {
                int x = 0, y = 0, w = 0, h = 0, ms = 0;
                in >> x >> y >> w >> h >> ms;
                const std::uint64_t before = frame.hash(x, y, w, h);
                const auto sent = now_ns();
                keys.press(sym, modifiers);
                const bool seen = wait_until(ms, box_step, [&] { return frame.hash(x, y, w, h) != before; });
                out << "sent " << sent << (seen ? " at " + std::to_string(now_ns()) : std::string(" timeout"));
            } else {
                int r = 0, g = 0, b = 0, min = 0, ms = 0;
                in >> r >> g >> b >> min >> ms;
                const auto sent = now_ns();
                keys.press(sym, modifiers);
                const bool seen = wait_until(ms, screen_step, [&] { return frame.count(r, g, b) >= min; });
                out << "sent " << sent << (seen ? " at " + std::to_string(now_ns()) : std::string(" timeout"));
            }
        } else if (cmd == "click") {
            int x = 0, y = 0;
            in >> x >> y;
            keys.click(x, y);
            out << "ok";
        } else if (cmd == "move") {
            int x = 0, y = 0;
            in >> x >> y;
            keys.move(x, y);
            out << "ok";
        } else if (cmd == "where") {
            int r = 0, g = 0, b = 0;
            in >> r >> g >> b;
            int x0 = frame.width, y0 = frame.height, x1 = -1, y1 = -1;
            for (int y = 0; y < frame.height; ++y) {
                for (int x = 0; x < frame.width; ++x) {
                    if (!frame.near(frame.pixel(x, y), r, g, b)) continue;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            }
            if (x1 < 0) out << "none";
            else out << "box " << x0 << " " << y0 << " " << (x1 - x0 + 1) << " " << (y1 - y0 + 1);
        } else if (cmd == "colour") {
            int r = 0, g = 0, b = 0, min = 0, ms = 0;
            in >> r >> g >> b >> min >> ms;
            const bool seen = wait_until(ms, screen_step, [&] { return frame.count(r, g, b) >= min; });
            out << (seen ? "at " + std::to_string(now_ns()) : std::string("timeout"));
        } else {
            out << "unknown";
        }
        std::cout << out.str() << std::endl;
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_screen: %s\n", e.what());
    return 1;
}
