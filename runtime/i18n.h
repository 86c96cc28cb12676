// Locale and message catalogue set-up.
#pragma once

namespace vnh {

// The agent's text domain.
inline constexpr const char* kAgentTextDomain = "varnholt";

// Takes LC_CTYPE and LC_MESSAGES from the environment, binds the text domain
// to the directory named by VNH_LOCALEDIR (or "." when unset) and makes it
// the current domain, so gettext translates log formats, the usage text and
// error messages.
void i18n_init(const char* domain);

}  // namespace vnh
