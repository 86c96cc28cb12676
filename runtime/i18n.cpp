// Locale and message catalogue set-up.
#include "runtime/i18n.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>

namespace vnh {

void i18n_init(const char* domain) {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  const char* dir = getenv("VNH_LOCALEDIR");
  bindtextdomain(domain, dir != nullptr ? dir : ".");
  textdomain(domain);
}

}  // namespace vnh
