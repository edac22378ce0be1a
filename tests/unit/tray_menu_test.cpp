// The tray's texts and what it builds from a snapshot: translations, the
// menu tree, node labels, the tooltip, the traffic title, the menu symbols
// and the application menu bar.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "test_app.hpp"
#include "tray/app_menu.hpp"
#include "tray/i18n.hpp"
#include "tray/macos_symbols.hpp"
#include "tray/menu.hpp"
#include "tray/traffic_title.hpp"

namespace vesk::tray {
namespace {

using state::TrayNodeOption;
using state::VpnState;

// ---- translations

TEST(TrayTranslations, LooksUpExactCodesAndKeysOnly) {
  struct Case {
    const char* locale;
    const char* key;
    const char* text;
  };
  // Both lookups are case-sensitive whole-string matches. An unknown locale falls back to English,
  // so "zh-CN" and "RU" give "Quit Vesk" and "Off" and are not cut down or folded to "zh" and
  // "ru". An unknown key has no fallback and gives an empty text, as "Quit", "quit " with its
  // trailing blank, and "node" show. "Global" reads the same in English, Spanish and Portuguese,
  // so the "mode_smart" rows are there to show that "es" and "pt" have tables of their own.
  const Case cases[] = {
      {"zh", "quit", "退出 Vesk"},
      {"zh-CN", "quit", "Quit Vesk"},
      {"", "quit", "Quit Vesk"},
      {"ru", "vpn_off", "Выкл"},
      {"RU", "vpn_off", "Off"},
      {"Zh", "vpn_on", "On"},
      {"es", "mode_global", "Global"},
      {"pt", "mode_global", "Global"},
      {"es", "mode_smart", "Inteligente"},
      {"pt", "mode_smart", "Inteligente"},
      {"pt", "quit", "Sair do Vesk"},
      {"ru", "node_unnamed", "Без имени"},
      {"es", "node_none_available", "No hay nodos disponibles"},
      {"en", "Quit", ""},
      {"en", "quit ", ""},
      {"pt", "node", ""},
      {"zh", "", ""},
      {"fr", "show_window", "Show Main Window"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::tr(c.locale, c.key), c.text) << c.locale << " / " << c.key;
  }
}

TEST(TrayTranslations, EveryKeyHasATextInEveryLanguage) {
  // Kept by hand: a key added to the translations is covered here only once it is listed.
  const char* keys[] = {"vpn_on",
                        "vpn_off",
                        "vpn_enable",
                        "vpn_disable",
                        "mode_smart",
                        "mode_global",
                        "mode_split",
                        "node_smart_selection",
                        "node_none_selected",
                        "node_none_available",
                        "node_unnamed",
                        "show_window",
                        "quit"};
  // Since tr answers an unknown key with an empty text, a misspelt or dropped key shows up here as
  // a failure that names its locale and key.
  for (const char* locale : {"en", "zh", "ru", "es", "pt"}) {
    for (const char* key : keys) EXPECT_FALSE(i18n::tr(locale, key).empty()) << locale << " / " << key;
  }
}

// ---- node labels and tooltip

TEST(TrayLabels, NodeLabelsCarryAFlagOnlyForTwoAsciiLetters) {
  struct Case {
    const char* locale;
    TrayNodeOption node;
    const char* label;
  };
  // The flag is a pair of regional indicator characters, each U+1F1E6 plus the letter's place in
  // the alphabet: "jp" has J at 9 and P at 15, giving U+1F1EF U+1F1F5. The country code is trimmed
  // and its case ignored, so " De " works. Three letters, a digit, one letter or a non-ASCII
  // letter leave the name without a flag. Names are trimmed too, including the no-break space and
  // the ideographic space, and a blank name becomes the translated "unnamed" text while keeping
  // its flag.
  const Case cases[] = {
      {"en", {"1", " Tokyo 1 ", "jp"}, "\U0001F1EF\U0001F1F5 Tokyo 1"},
      {"en", {"2", "Berlin", " De "}, "\U0001F1E9\U0001F1EA Berlin"},
      {"en", {"3", "  ", "de"}, "\U0001F1E9\U0001F1EA Unnamed node"},
      {"ru", {"4", "", std::nullopt}, "Без имени"},
      {"en", {"5", "Paris", "fra"}, "Paris"},
      {"en", {"6", "Oslo", "n1"}, "Oslo"},
      {"en", {"7", "Rome", ""}, "Rome"},
      {"en", {"8", "Quito", "e"}, "Quito"},
      {"en", {"9", "Zurich", "\xC3\xA9s"}, "Zurich"},
      {"en", {"10", "\u00A0Lima\u3000", std::nullopt}, "Lima"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_menu_label(c.locale, c.node), c.label) << c.node.id;
}

// Builds the input for the tooltip, menu and symbol tests. The selected argument is an index into
// nodes, not a node identifier, and std::nullopt leaves the selection unset.
TraySnapshot snapshot(std::string locale, std::string mode, VpnState status, std::vector<TrayNodeOption> nodes,
                      std::optional<std::size_t> selected, bool busy = false) {
  TraySnapshot s;
  s.locale = std::move(locale);
  s.mode = std::move(mode);
  s.status = status;
  s.nodes = std::move(nodes);
  // Reads from s.nodes because the nodes parameter has been moved from by now. An index past the
  // end throws from at(), which fails the calling test instead of selecting nothing.
  if (selected) s.selected = s.nodes.at(*selected);
  // Derived here so that a test cannot pair a status with a contradicting active flag. Connecting
  // and Reconnecting count as active; Disconnected and Error do not.
  s.active = s.status == VpnState::Connected || s.status == VpnState::Connecting || s.status == VpnState::Reconnecting;
  s.busy = busy;
  return s;
}

TEST(TrayLabels, TooltipAndNodeSubmenuTitle) {
  const std::vector<TrayNodeOption> nodes{{"1", "Tokyo 1", std::nullopt}, {"2", "Berlin", "de"}};
  struct Case {
    TraySnapshot s;
    const char* tooltip;
  };
  // The parts are name, mode, on or off, and node. On or off follows the active flag, so
  // Connecting and Reconnecting read as on and Error as off. In smart mode the last part is the
  // smart selection text whether a node is selected (first row) or not (last row); in the other
  // modes it is the node's label with its flag, or the "no node selected" text.
  const Case cases[] = {
      {snapshot("en", "mode.smart", VpnState::Disconnected, nodes, 0), "Vesk - Smart - Off - Smart selection"},
      {snapshot("en", "mode.split", VpnState::Connecting, nodes, 0), "Vesk - Split - On - Tokyo 1"},
      {snapshot("en", "mode.global", VpnState::Error, {}, std::nullopt), "Vesk - Global - Off - No node selected"},
      {snapshot("zh", "mode.global", VpnState::Connected, nodes, 1), "Vesk - 全局 - 开 - \U0001F1E9\U0001F1EA Berlin"},
      {snapshot("ru", "mode.split", VpnState::Reconnecting, {}, std::nullopt), "Vesk - Сплит - Вкл - Узел не выбран"},
      {snapshot("pt", "mode.smart", VpnState::Connected, {}, std::nullopt),
       "Vesk - Inteligente - Ativada - Seleção inteligente"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_tooltip(c.s), c.tooltip);
}

// ---- the menu tree

// One line per entry, nested entries indented by two blanks.
void render(const std::vector<shell::MenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
  using Kind = shell::MenuItem::Kind;
  // Depth first, each parent before its children, so the order of the lines is the order in which
  // the menu reads from top to bottom.
  for (const auto& item : items) {
    std::string line = indent;
    switch (item.kind) {
      case Kind::Separator: line += "---"; break;
      case Kind::Action:
        // An action without an identifier prints as "-", which makes the "no nodes available"
        // placeholder visibly different from an entry that can be clicked.
        line += "item " + (item.id.empty() ? std::string("-") : item.id) + " \"" + item.text + "\"";
        break;
      case Kind::Check: line += std::string(item.checked ? "[x] " : "[ ] ") + item.id + " \"" + item.text + "\""; break;
      case Kind::Submenu:
        // A submenu's identifier is printed only if there is one. The expected lines have the form
        // menu "Smart", so they also pin that the mode and node submenus carry none.
        line += "menu" + (item.id.empty() ? std::string() : " " + item.id) + " \"" + item.text + "\"";
        break;
    }
    // Each entry reports only its own flag. The children of a disabled submenu print without the
    // suffix unless they are disabled themselves.
    if (!item.enabled) line += " (disabled)";
    out.push_back(line);
    // Runs for every kind, not just submenus, so children hung under an action or a check would
    // appear as extra lines and break the comparison.
    render(item.children, indent + "  ", out);
  }
}

std::vector<std::string> render(const shell::Menu& menu) {
  std::vector<std::string> out;
  render(menu.items, "", out);
  return out;
}

using Lines = std::vector<std::string>;

TEST(TrayMenu, TreePerSnapshotInEachLanguage) {
  const std::vector<TrayNodeOption> nodes{{"11", "Tokyo 1", "jp"}, {"12", "Berlin", std::nullopt}};
  struct Case {
    const char* name;
    TraySnapshot s;
    Lines lines;
  };
  // The toggle's text follows the active flag ("Enable" or "Disable" in the locale), while its
  // enabled state depends on more: it is disabled during Connecting and Reconnecting and whenever
  // the snapshot is busy. The modes keep the order split, smart, global whichever is checked. In
  // smart mode the node submenu is titled with the smart selection text and disabled, yet still
  // lists the nodes and marks the selected one. With no nodes it is disabled and holds one
  // disabled placeholder.
  const Case cases[] = {
      {"english smart disconnected",
       snapshot("en", "mode.smart", VpnState::Disconnected, nodes, 0),
       {"item tray:toggle-vpn \"Enable\"", "---", "menu \"Smart\"", "  [ ] tray:mode:mode.split \"Split\"",
        "  [x] tray:mode:mode.smart \"Smart\"", "  [ ] tray:mode:mode.global \"Global\"",
        "menu \"Smart selection\" (disabled)", "  [x] tray:node:11 \"\U0001F1EF\U0001F1F5 Tokyo 1\"",
        "  [ ] tray:node:12 \"Berlin\"", "---", "item tray:open-window \"Show Main Window\"",
        "item tray:quit \"Quit Vesk\""}},
      {"chinese split connected",
       snapshot("zh", "mode.split", VpnState::Connected, nodes, 1),
       {"item tray:toggle-vpn \"停用\"", "---", "menu \"分流\"", "  [x] tray:mode:mode.split \"分流\"",
        "  [ ] tray:mode:mode.smart \"智能\"", "  [ ] tray:mode:mode.global \"全局\"", "menu \"Berlin\"",
        "  [ ] tray:node:11 \"\U0001F1EF\U0001F1F5 Tokyo 1\"", "  [x] tray:node:12 \"Berlin\"", "---",
        "item tray:open-window \"显示主窗口\"", "item tray:quit \"退出 Vesk\""}},
      {"russian global connecting without nodes",
       snapshot("ru", "mode.global", VpnState::Connecting, {}, std::nullopt),
       {"item tray:toggle-vpn \"Отключить\" (disabled)", "---", "menu \"Глобальный\"",
        "  [ ] tray:mode:mode.split \"Сплит\"", "  [ ] tray:mode:mode.smart \"Умный\"",
        "  [x] tray:mode:mode.global \"Глобальный\"", "menu \"Узел не выбран\" (disabled)",
        "  item - \"Нет доступных узлов\" (disabled)", "---", "item tray:open-window \"Показать главное окно\"",
        "item tray:quit \"Выйти из Vesk\""}},
      {"spanish split reconnecting",
       snapshot("es", "mode.split", VpnState::Reconnecting, nodes, 0),
       {"item tray:toggle-vpn \"Desactivar\" (disabled)", "---", "menu \"División\"",
        "  [x] tray:mode:mode.split \"División\"", "  [ ] tray:mode:mode.smart \"Inteligente\"",
        "  [ ] tray:mode:mode.global \"Global\"", "menu \"\U0001F1EF\U0001F1F5 Tokyo 1\"",
        "  [x] tray:node:11 \"\U0001F1EF\U0001F1F5 Tokyo 1\"", "  [ ] tray:node:12 \"Berlin\"", "---",
        "item tray:open-window \"Mostrar ventana principal\"", "item tray:quit \"Salir de Vesk\""}},
      {"portuguese global error while busy",
       snapshot("pt", "mode.global", VpnState::Error, nodes, 1, true),
       {"item tray:toggle-vpn \"Ativar\" (disabled)", "---", "menu \"Global\"",
        "  [ ] tray:mode:mode.split \"Divisão\"", "  [ ] tray:mode:mode.smart \"Inteligente\"",
        "  [x] tray:mode:mode.global \"Global\"", "menu \"Berlin\"",
        "  [ ] tray:node:11 \"\U0001F1EF\U0001F1F5 Tokyo 1\"", "  [x] tray:node:12 \"Berlin\"", "---",
        "item tray:open-window \"Mostrar janela principal\"", "item tray:quit \"Sair do Vesk\""}},
      {"english error, not busy: the toggle is enabled",
       snapshot("en", "mode.split", VpnState::Error, {}, std::nullopt),
       {"item tray:toggle-vpn \"Enable\"", "---", "menu \"Split\"", "  [x] tray:mode:mode.split \"Split\"",
        "  [ ] tray:mode:mode.smart \"Smart\"", "  [ ] tray:mode:mode.global \"Global\"",
        "menu \"No node selected\" (disabled)", "  item - \"No nodes available\" (disabled)", "---",
        "item tray:open-window \"Show Main Window\"", "item tray:quit \"Quit Vesk\""}},
  };
  // Compares the whole list, so a missing, extra or reordered entry fails just as a wrong text
  // does.
  for (const auto& c : cases) EXPECT_EQ(render(tray_menu(c.s)), c.lines) << c.name;
}

TEST(TrayMenu, TwoNodesWithOneIdentifierNeverShowTwoMarks) {
  // The first two nodes share identifier "7" and the first is selected. Matching on the identifier
  // alone would check both entries; only "First" may carry the mark, although both menu entries
  // keep the identifier tray:node:7.
  const std::vector<TrayNodeOption> nodes{
      {"7", "First", std::nullopt}, {"7", "Second", std::nullopt}, {"8", "Third", std::nullopt}};
  auto menu = tray_menu(snapshot("en", "mode.split", VpnState::Disconnected, nodes, 0));
  EXPECT_EQ(render(menu).at(6), "menu \"First\"");
  EXPECT_EQ(render(menu).at(7), "  [x] tray:node:7 \"First\"");
  EXPECT_EQ(render(menu).at(8), "  [ ] tray:node:7 \"Second\"");
  EXPECT_EQ(render(menu).at(9), "  [ ] tray:node:8 \"Third\"");
}

TEST(TrayMenu, BuildErrorCarriesTheShellsReason) {
  // The code and message are fixed; the text passed in appears only as "reason" in the JSON
  // details.
  EXPECT_EQ(menu_build_error("no menus today"), app_error("TRAY_MENU_BUILD_FAILED", "Failed to build tray menu",
                                                          nlohmann::json{{"reason", "no menus today"}}));
}

// ---- the traffic title

TEST(TrafficTitle, FormatsTotalsWithUnitsOf1024) {
  // Below 1024 the count is printed whole. Above that the unrounded value picks the decimals: two
  // below 10, one below 100, none from 100 on. Hence 10239 (9.999) prints as 10.00KB but 10240 as
  // 10.0KB, and 102350 (99.951) as 100.0KB but 102400 as 100KB. The unit is also picked before
  // rounding, so 1048575 gives 1024KB, not 1.00MB. 1152 is exactly 1.125 and comes out as 1.12. TB
  // is the largest unit: the greatest 64-bit total is just under 2^64 / 2^40 = 16777216.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0B"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1.00KB"},
      {1152, "1.12KB"},
      {1153, "1.13KB"},
      {1536, "1.50KB"},
      {10239, "10.00KB"},
      {10240, "10.0KB"},
      {102348, "99.9KB"},
      {102350, "100.0KB"},
      {102400, "100KB"},
      {1048063, "1023KB"},
      {1048575, "1024KB"},
      {1048576, "1.00MB"},
      {5ull * 1024 * 1024 * 1024, "5.00GB"},
      {1024ull * 1024 * 1024 * 1024 * 1024, "1024TB"},
      {3ull * 1024 * 1024 * 1024 * 1024 * 1024, "3072TB"},
      {18446744073709551615ull, "16777216TB"},
  };
  for (const auto& [total, title] : cases) EXPECT_EQ(format_traffic_title(total), title) << total;
}

// GTK takes LC_NUMERIC from the environment; a comma locale must not reach
// the title. The locale is compiled into a temporary directory for the test.
TEST(TrafficTitle, KeepsTheDecimalPointUnderACommaLocale) {
  testing::TempDir dir;
  const std::string command =
      "/usr/bin/localedef -i de_DE -f UTF-8 " + (dir.path() / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  // The skip returns from the test before the environment or the process locale has been touched,
  // so there is nothing to restore.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // LOCPATH makes the C library look for the locale in the temporary directory. It is needed only
  // during this call and is removed straight after, ahead of the assertion, so that an early
  // return cannot leave it set for later tests.
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  ::unsetenv("LOCPATH");
  // A failed setlocale leaves the current locale as it was, so returning here needs no reset.
  ASSERT_NE(set, nullptr);
  char printed[32];
  // A control taken under the same locale as the title. If the comma were not in force, the title
  // would have its point anyway and the test would prove nothing.
  std::snprintf(printed, sizeof printed, "%.2f", 1.5);
  const std::string title = format_traffic_title(1536);
  // The locale belongs to the whole process, so it is put back before the checks and later tests
  // format numbers with a point again.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ(printed, "1,50");  // the locale really is in force
  EXPECT_EQ(title, "1.50KB");
}

// ---- menu item symbols

class RecordingItem;

// Stands in for a native menu. It owns its items through unique_ptr, so the raw pointers from
// item_at stay valid when the vector grows or the menu is moved.
class RecordingMenu final : public macos_symbols::PlatformMenu {
 public:
  std::vector<std::unique_ptr<RecordingItem>> items;
  std::size_t count() override { return items.size(); }
  macos_symbols::PlatformMenuItem* item_at(std::size_t index) override;
};

// Stands in for a native menu item and keeps the last image set on it. It has no text of its own,
// so the labels seen in the tests must come from the snapshot.
class RecordingItem final : public macos_symbols::PlatformMenuItem {
 public:
  std::unique_ptr<RecordingMenu> sub;
  // Starting with an image separates three outcomes: "old" means the item was never touched, no
  // image means it was cleared, and another name means it was decorated.
  std::optional<macos_symbols::SymbolImage> image = macos_symbols::SymbolImage{"old", "old", false};
  // Null for an item without a submenu.
  macos_symbols::PlatformMenu* submenu() override { return sub.get(); }
  void set_image(std::optional<macos_symbols::SymbolImage> next) override { image = std::move(next); }
};

// Defined after RecordingItem because converting its pointer to the base class needs the complete
// type. Reading past count() throws and so fails the test.
macos_symbols::PlatformMenuItem* RecordingMenu::item_at(std::size_t index) { return items.at(index).get(); }

// Plays the system's symbol lookup with a set each test chooses, so a test decides which names
// fail and how far a fallback list is followed.
class KnownSymbols final : public macos_symbols::SymbolSet {
 public:
  // The transparent comparator allows contains() with a string_view without building a string.
  std::set<std::string, std::less<>> known;
  std::optional<macos_symbols::SymbolImage> symbol(std::string_view name, std::string_view label) override {
    if (!known.contains(name)) return std::nullopt;
    // Handed out with the template flag off, so " template" in an expected text proves that
    // apply_macos_menu_symbols switched it on.
    return macos_symbols::SymbolImage{std::string(name), std::string(label), false};
  }
};

// A platform menu shaped like the tray menu: seven entries, three in the modes submenu.
RecordingMenu tray_shaped_menu(std::size_t entries = 7) {
  RecordingMenu menu;
  for (std::size_t i = 0; i < entries; ++i) menu.items.push_back(std::make_unique<RecordingItem>());
  // Index 2 is where tray_menu puts the modes. Shorter menus get no submenu at all, and the node
  // entry at index 3 has none here, as only the entry itself is decorated.
  if (entries >= 3) {
    menu.items[2]->sub = std::make_unique<RecordingMenu>();
    for (int i = 0; i < 3; ++i) menu.items[2]->sub->items.push_back(std::make_unique<RecordingItem>());
  }
  return menu;
}

std::string shown(const RecordingItem& item) {
  if (!item.image) return "none";
  return item.image->name + " \"" + item.image->label + "\"" + (item.image->template_image ? " template" : "");
}

// With every name available the first choice of each list wins, so tests using this set show the
// preferred symbols and not the fallbacks.
const std::set<std::string, std::less<>> kEverySymbol{"bolt.fill",
                                                      "bolt.slash.fill",
                                                      "shuffle",
                                                      "arrow.triangle.swap",
                                                      "wand.and.sparkles",
                                                      "wand.and.stars",
                                                      "sparkles",
                                                      "globe",
                                                      "network",
                                                      "arcade.stick",
                                                      "list.bullet",
                                                      "airplane",
                                                      "location",
                                                      "macwindow.and.cursorarrow",
                                                      "rectangle",
                                                      "xmark.circle",
                                                      "xmark"};

TEST(MenuSymbols, DecoratesEightEntriesByPosition) {
  auto menu = tray_shaped_menu();
  KnownSymbols symbols;
  symbols.known = kEverySymbol;
  const std::vector<TrayNodeOption> nodes{{"1", "Tokyo 1", std::nullopt}};
  // Eight are the toggle, the mode submenu, its three modes, the node submenu, the window entry
  // and quit.
  EXPECT_EQ(macos_symbols::apply_macos_menu_symbols(menu, symbols,
                                                    snapshot("ru", "mode.split", VpnState::Connected, nodes, 0)),
            8);
  const std::vector<std::string> seen{shown(*menu.items[0]),
                                      shown(*menu.items[1]),
                                      shown(*menu.items[2]),
                                      shown(*menu.items[2]->sub->items[0]),
                                      shown(*menu.items[2]->sub->items[1]),
                                      shown(*menu.items[2]->sub->items[2]),
                                      shown(*menu.items[3]),
                                      shown(*menu.items[4]),
                                      shown(*menu.items[5]),
                                      shown(*menu.items[6])};
  // The separators at 1 and 4 keep "old", so they are skipped and not cleared. The toggle gets the
  // slashed bolt because the snapshot is active, and the mode submenu shares its symbol with the
  // current mode inside it, here "shuffle" for split.
  const std::vector<std::string> expected{"bolt.slash.fill \"Отключить\" template",
                                          "old \"old\"",
                                          "shuffle \"Сплит\" template",
                                          "shuffle \"Сплит\" template",
                                          "wand.and.sparkles \"Умный\" template",
                                          "globe \"Глобальный\" template",
                                          "airplane \"Tokyo 1\" template",
                                          "old \"old\"",
                                          "macwindow.and.cursorarrow \"Показать главное окно\" template",
                                          "xmark.circle \"Выйти из Vesk\" template"};
  EXPECT_EQ(seen, expected);
}

TEST(MenuSymbols, FallsBackAlongEachListAndRemovesWhatItCannotSet) {
  struct Case {
    const char* name;
    std::set<std::string, std::less<>> known;
    const char* mode;
    bool active;
    std::string toggle, modes, smart_inner, nodes;
    int count;
  };
  // The count covers images set, not images cleared. The first row sets the toggle, the mode
  // submenu and the inner smart entry: 3. In the second, an active toggle finds no symbol since
  // its slashed bolt is unknown; the mode submenu falls back to "list.bullet" while the inner
  // modes have no such fallback, which leaves 2 with the node submenu. "none" instead of "old"
  // shows that a failed lookup removes the earlier image.
  const Case cases[] = {
      {"the second smart name",
       {"wand.and.stars", "bolt.fill"},
       "mode.smart",
       false,
       "bolt.fill \"Enable\" template",
       "wand.and.stars \"Smart\" template",
       "wand.and.stars \"Smart\" template",
       "none",
       3},
      {"no name of the mode: the fallback list",
       {"list.bullet", "location"},
       "mode.global",
       true,
       "none",
       "list.bullet \"Global\" template",
       "none",
       "location \"No node selected\" template",
       2},
      {"nothing known", {}, "mode.split", false, "none", "none", "none", "none", 0},
  };
  for (const auto& c : cases) {
    auto menu = tray_shaped_menu();
    KnownSymbols symbols;
    symbols.known = c.known;
    // The active flag goes in as a status, because snapshot() derives it from there.
    TraySnapshot s = snapshot("en", c.mode, c.active ? VpnState::Connected : VpnState::Disconnected, {}, std::nullopt);
    const int count = macos_symbols::apply_macos_menu_symbols(menu, symbols, s);
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(shown(*menu.items[0]), c.toggle) << c.name;
    EXPECT_EQ(shown(*menu.items[2]), c.modes) << c.name;
    EXPECT_EQ(shown(*menu.items[2]->sub->items[1]), c.smart_inner) << c.name;
    EXPECT_EQ(shown(*menu.items[3]), c.nodes) << c.name;
  }
}

TEST(MenuSymbols, ShortMenusAreDecoratedAsFarAsTheyGo) {
  for (std::size_t entries : {0u, 1u, 4u}) {
    auto menu = tray_shaped_menu(entries);
    KnownSymbols symbols;
    symbols.known = kEverySymbol;
    // One entry is just the toggle. Four entries add the mode submenu, its three modes and the
    // node submenu: 1 + 1 + 3 + 1 = 6, with the separator at index 1 not counted.
    const int expected = entries == 0 ? 0 : entries == 1 ? 1 : 6;
    EXPECT_EQ(
        macos_symbols::apply_macos_menu_symbols(menu, symbols, snapshot("en", "mode.smart", VpnState::Error, {}, {})),
        expected)
        << entries;
  }
}

// ---- the application menu bar

TEST(ApplicationMenu, HoldsQuitAndTheSevenEditEntries) {
  using Kind = AppMenuEntry::Kind;
  testing::TestApp a;
  auto bar = build_macos_menu(*a.app);
  // Stops here if no menu was built, since the comparison below dereferences it.
  ASSERT_TRUE(bar);
  // The whole tree is compared, so order matters as well as content. The seven entries under
  // "Edit" include the separator between Redo and Cut.
  const AppMenuBar expected{{{Kind::Submenu, "Vesk", true, {{Kind::Quit, "", true, {}}}},
                             {Kind::Submenu,
                              "Edit",
                              true,
                              {{Kind::Undo, "", true, {}},
                               {Kind::Redo, "", true, {}},
                               {Kind::Separator, "", true, {}},
                               {Kind::Cut, "", true, {}},
                               {Kind::Copy, "", true, {}},
                               {Kind::Paste, "", true, {}},
                               {Kind::SelectAll, "", true, {}}}}}};
  EXPECT_EQ(*bar, expected);
}

}  // namespace
}  // namespace vesk::tray
