/*
 * Looks a tray text up in a constant table: first the row by its key, then the language's column
 * in that row. The views it gives point into string literals, so they stay valid for the whole run
 * and need no copy.
 */
#include "tray/i18n.hpp"

#include <array>

namespace vesk::tray::i18n {

namespace {

struct Row {
  std::string_view key;
  std::array<std::string_view, 5> text;  // en, zh, ru, es, pt
};

// The row count is part of the type, so adding a fourteenth message means raising it too.
constexpr std::array<Row, 13> kTable{{
    {"vpn_on", {"On", "开", "Вкл", "Activada", "Ativada"}},
    {"vpn_off", {"Off", "关", "Выкл", "Desactivada", "Desativada"}},
    {"vpn_enable", {"Enable", "启用", "Включить", "Activar", "Ativar"}},
    {"vpn_disable", {"Disable", "停用", "Отключить", "Desactivar", "Desativar"}},
    {"mode_smart", {"Smart", "智能", "Умный", "Inteligente", "Inteligente"}},
    {"mode_global", {"Global", "全局", "Глобальный", "Global", "Global"}},
    {"mode_split", {"Split", "分流", "Сплит", "División", "Divisão"}},
    {"node_smart_selection",
     {"Smart selection", "智能选择", "Умный выбор", "Selección inteligente", "Seleção inteligente"}},
    {"node_none_selected",
     {"No node selected", "未选择节点", "Узел не выбран", "Ningún nodo seleccionado", "Nenhum nó selecionado"}},
    {"node_none_available",
     {"No nodes available", "暂无可用节点", "Нет доступных узлов", "No hay nodos disponibles", "Nenhum nó disponível"}},
    {"node_unnamed", {"Unnamed node", "未命名节点", "Без имени", "Nodo sin nombre", "Nó sem nome"}},
    {"show_window",
     {"Show Main Window", "显示主窗口", "Показать главное окно", "Mostrar ventana principal",
      "Mostrar janela principal"}},
    {"quit", {"Quit Vesk", "退出 Vesk", "Выйти из Vesk", "Salir de Vesk", "Sair do Vesk"}},
}};

// These numbers must follow the column order of Row::text. The match is exact, so "pt-BR" or "ZH"
// gives 0, the English column.
std::size_t column(std::string_view locale) {
  if (locale == "zh") return 1;
  if (locale == "ru") return 2;
  if (locale == "es") return 3;
  if (locale == "pt") return 4;
  return 0;
}

}  // namespace

std::string_view tr(std::string_view locale, std::string_view key) {
  for (const Row& row : kTable) {
    if (row.key == key) return row.text[column(locale)];
  }
  return {};
}

}  // namespace vesk::tray::i18n
