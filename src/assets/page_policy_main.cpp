// vesk_page_policy: prints the content security policy that the shell sends
// with the embedded page's "/index.html", the production policy with the
// table's script hashes. The page's browser tests serve their page with it.
#include <cstdio>

#include "app_config.hpp"
#include "assets/assets.hpp"

int main() {
  const auto served =
      vesk::assets::serve(vesk::assets::embedded(), "/index.html", vesk::app_config::built_in().production_csp);
  if (!served.content_security_policy) {
    std::fputs("vesk_page_policy: the asset table has no HTML page\n", stderr);
    return 1;
  }
  std::printf("%s\n", served.content_security_policy->c_str());
  return 0;
}
