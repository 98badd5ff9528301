// The platform in use, its error number, the message box handler, and the character-set
// tables of the platform's text conversions.
//
// The platform and the handler are process-wide: every thread reads the pointer to the
// platform atomically and the handler with its user pointer under a mutex. The error number
// belongs to each thread.
#include <atomic>
#include <mutex>

#include "platform/plat4.h"

#include <cstdio>
#include <cstring>

namespace vexa {

const char plat4_reason_held[] = "File is held exclusively by another program";
const char plat4_reason_in_use[] = "File is in use by another program";

namespace {

std::atomic<Platform *> g_platform{nullptr};  // nullptr: the default POSIX platform
thread_local int g_errno = 0;
thread_local const char *g_reason = nullptr;  // a reason of its own; nullptr: the number's text
thread_local char g_unknown_reason[32];       // the text of a number the system has none for

struct MessageHook {
  Plat4MessageHandler handler;
  void *user;
};
MessageHook g_message_hook = {nullptr, nullptr};
std::mutex g_message_mutex;  // guards g_message_hook

// Code page 437, bytes 80-FF, as code page 1252. Letters and signs 1252 has map to
// themselves; Greek letters and mathematical signs to the nearest Latin letter or sign; line
// and block graphics to '|', '-', '=', '+' or '#'.
constexpr unsigned char k_oem_to_ansi[128] = {
    // 80-8F: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    // 90-9F: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ Pt ƒ
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 'P', 0x83,
    // A0-AF: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    // B0-BF: shades, then vertical lines and right-hand junctions and corners
    '#', '#', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
    // C0-CF: corners, junctions and horizontal lines
    '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '=', '+', '+',
    // D0-DF: junctions and corners, then blocks
    '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '#', '#', '#', '#',
    // E0-EF: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    'a', 0xDF, 'G', 'p', 'S', 's', 0xB5, 't', 'F', 'T', 'O', 'd', '8', 'f', 'e', 'n',
    // F0-FF: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ no-break space
    '=', 0xB1, '>', '<', '|', '|', 0xF7, '=', 0xB0, 0xB7, 0xB7, 'v', 'n', 0xB2, '#', 0xA0,
};

}  // namespace

Platform &plat4() {
  Platform *platform = g_platform.load(std::memory_order_acquire);
  return platform ? *platform : plat4_posix();
}

Platform *plat4_install(Platform *platform) {
  Platform *previous = g_platform.exchange(platform, std::memory_order_acq_rel);
  return previous ? previous : &plat4_posix();
}

int plat4_errno() { return g_errno; }
void plat4_set_errno(int number) { plat4_set_error(number, nullptr); }

void plat4_set_error(int number, const char *reason) {
  g_errno = number;
  g_reason = reason;
}

const char *plat4_reason() { return g_reason ? g_reason : plat4_reason_text(g_errno); }

const char *plat4_reason_text(int number) {
  if (number == 0) return nullptr;
  if (const char *text = strerrordesc_np(number)) return text;
  std::snprintf(g_unknown_reason, sizeof g_unknown_reason, "Error number %d", number);
  return g_unknown_reason;
}

Plat4MessageHandler plat4_message_handler(Plat4MessageHandler handler, void *user) {
  std::lock_guard<std::mutex> hold(g_message_mutex);
  Plat4MessageHandler previous = g_message_hook.handler;
  g_message_hook = {handler, user};
  return previous;
}

// The handler the default message box hands its boxes to; nullptr when none is installed.
// The handler runs outside the mutex, so that it may itself show a box or install another.
int plat4_message_hook(const char *title, const char *text, bool *handled) {
  MessageHook hook;
  {
    std::lock_guard<std::mutex> hold(g_message_mutex);
    hook = g_message_hook;
  }
  *handled = hook.handler != nullptr;
  return hook.handler ? hook.handler(title, text, hook.user) : 0;
}

unsigned char plat4_oem_to_ansi_char(unsigned char ch) {
  return ch < 0x80 ? ch : k_oem_to_ansi[ch - 0x80];
}

void plat4_oem_to_ansi(char *text) {
  for (; *text; ++text) *text = static_cast<char>(plat4_oem_to_ansi_char(static_cast<unsigned char>(*text)));
}

// Code page 1252: a-z, the accented small letters E0-FE (but ÷ F7), š œ ž and ÿ have capitals;
// ß and µ have none in the code page.
unsigned char plat4_ansi_upper_char(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<unsigned char>(ch - 0x20);
  if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) return static_cast<unsigned char>(ch - 0x20);
  switch (ch) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return ch;
  }
}

void plat4_ansi_upper(char *text) {
  for (; *text; ++text) *text = static_cast<char>(plat4_ansi_upper_char(static_cast<unsigned char>(*text)));
}

}  // namespace vexa
