// A select whose option list is portalled to the document body, so that it
// is never clipped by the dialog that holds it. Its place is measured once,
// when it opens; anything that could move the trigger closes it instead.

import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { Icon } from "../../icons/Icon";
import { joinClassNames } from "../../lib/classNames";

export interface SelectOption<V extends string = string> {
  value: V;
  label: ReactNode;
}

export interface SelectProps<V extends string = string> {
  value: V | null | undefined;
  options: readonly SelectOption<V>[];
  disabled?: boolean;
  className?: string;
  onValueChange?: (value: V) => void;
  id?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
}

export interface MenuLayout {
  placement: "top" | "bottom";
  left: number;
  width: number;
  maxHeight: number;
  // Distance from the window's top edge (bottom placement) or bottom edge (top placement).
  offset: number;
}

const edgeGap = 8;
const triggerGap = 6;
const minMenuHeight = 120;

/** Where the menu of a trigger with this rectangle opens in a window this high. */
export function computeMenuLayout(
  rect: Pick<DOMRect, "top" | "bottom" | "left" | "width">,
  innerHeight: number,
): MenuLayout {
  const below = innerHeight - rect.bottom - edgeGap;
  const above = rect.top - edgeGap;
  const upward = below < minMenuHeight && above > below;
  return {
    placement: upward ? "top" : "bottom",
    left: rect.left,
    width: rect.width,
    maxHeight: Math.max(upward ? above : below, minMenuHeight),
    offset: upward ? innerHeight - rect.top + triggerGap : rect.bottom + triggerGap,
  };
}

function menuStyle(layout: MenuLayout): CSSProperties {
  const style: CSSProperties = { left: layout.left, width: layout.width, maxHeight: layout.maxHeight };
  if (layout.placement === "top") style.bottom = layout.offset;
  else style.top = layout.offset;
  return style;
}

export function Select<V extends string = string>({
  value,
  options,
  disabled = false,
  className,
  onValueChange,
  ...labels
}: SelectProps<V>) {
  const [layout, setLayout] = useState<MenuLayout | null>(null);
  const [active, setActive] = useState(0);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const open = layout !== null;
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const close = (returnFocus: boolean) => {
    setLayout(null);
    if (returnFocus) triggerRef.current?.focus();
  };

  const openMenu = () => {
    const trigger = triggerRef.current;
    if (disabled || trigger === null) return;
    setActive(selectedIndex >= 0 ? selectedIndex : 0);
    setLayout(computeMenuLayout(trigger.getBoundingClientRect(), window.innerHeight));
  };

  const choose = (index: number) => {
    const option = options[index];
    if (option !== undefined && option.value !== value) onValueChange?.(option.value);
    close(true);
  };

  useLayoutEffect(() => {
    if (open) menuRef.current?.focus();
  }, [open]);

  useEffect(() => {
    if (open && disabled) setLayout(null);
  }, [open, disabled]);

  // Keep the active option in view by scrolling the menu only; scrolling
  // anything else would count as a page scroll and close the menu.
  useEffect(() => {
    const menu = menuRef.current;
    const option = menu?.children[active];
    if (!open || menu == null || !(option instanceof HTMLElement)) return;
    if (option.offsetTop < menu.scrollTop) {
      menu.scrollTop = option.offsetTop;
    } else if (option.offsetTop + option.offsetHeight > menu.scrollTop + menu.clientHeight) {
      menu.scrollTop = option.offsetTop + option.offsetHeight - menu.clientHeight;
    }
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const outside = (target: EventTarget | null) =>
      !(target instanceof Node && (menuRef.current?.contains(target) || triggerRef.current?.contains(target)));
    const onPointerDown = (event: Event) => {
      if (outside(event.target)) close(false);
    };
    // The menu's own scrolling keeps it open; any other scroll closes it.
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && menuRef.current?.contains(event.target))) close(false);
    };
    const onResize = () => close(false);
    // Only the window's own blur: an element's focus leaving does not count.
    const onBlur = (event: Event) => {
      if (!(event.target instanceof Node)) close(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("blur", onBlur);
    };
  }, [open]);

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp" || event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      if (!open) openMenu();
    }
  };

  const onMenuKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const last = options.length - 1;
    switch (event.key) {
      case "ArrowDown":
        setActive((index) => Math.min(index + 1, last));
        break;
      case "ArrowUp":
        setActive((index) => Math.max(index - 1, 0));
        break;
      case "Home":
        setActive(0);
        break;
      case "End":
        setActive(Math.max(last, 0));
        break;
      case "Enter":
      case " ":
        choose(active);
        break;
      case "Escape":
        // Only the menu closes; a dialog around the select stays open.
        event.stopPropagation();
        close(true);
        break;
      case "Tab":
        // Back on the trigger first, so the focus moves on from where the
        // select sits rather than from the end of the document.
        close(true);
        return;
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <span className={joinClassNames("ui-select", className)}>
      <button
        {...labels}
        ref={triggerRef}
        type="button"
        className="ui-select-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={menuId}
        disabled={disabled}
        onClick={() => (open ? close(true) : openMenu())}
        onKeyDown={onTriggerKeyDown}
      >
        <span className="ui-select-value">{selected?.label ?? ""}</span>
        <Icon name="fa-chevron-down ui-select-icon" />
      </button>
      {layout !== null &&
        createPortal(
          <div
            ref={menuRef}
            id={menuId}
            role="listbox"
            className="ui-select-menu"
            data-placement={layout.placement}
            style={menuStyle(layout)}
            tabIndex={-1}
            aria-activedescendant={options.length > 0 ? `${menuId}-${active}` : undefined}
            onKeyDown={onMenuKeyDown}
          >
            {options.map((option, index) => {
              const isSelected = option.value === value;
              return (
                <button
                  key={option.value}
                  id={`${menuId}-${index}`}
                  type="button"
                  role="option"
                  tabIndex={-1}
                  aria-selected={isSelected}
                  className={joinClassNames("ui-select-option", index === active && "is-active")}
                  onMouseEnter={() => setActive(index)}
                  onClick={() => choose(index)}
                >
                  <span>{option.label}</span>
                  {isSelected && <Icon name="fa-check ui-select-check" />}
                </button>
              );
            })}
          </div>,
          document.body,
        )}
    </span>
  );
}
