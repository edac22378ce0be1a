// The common body of Dialog and Sheet: mounting with a closing delay, focus
// in and back, dismissal, and the keyboard rules of overlay.ts.

import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Icon } from "../../icons/Icon";
import { useI18n } from "../../i18n";
import { joinClassNames } from "../../lib/classNames";
import { Button } from "./Button";
import { focusFirstOf, pushOverlay, tabbableElements } from "./overlay";

export interface OverlayVariant {
  overlayClass: string;
  panelClass: string;
  headerClass: string;
  // Equal to the closing animation in the stylesheet.
  closeDelayMs: number;
}

export interface OverlayPanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  titleIcon?: ReactNode;
  className?: string;
  children?: ReactNode;
  // What Escape does while this panel is on top; by default it closes it.
  onEscape?: () => void;
}

// What each closing overlay will give the focus back to; an overlay opened
// from inside a closing one inherits it, so the chain ends at the page.
const returnTargets = new WeakMap<Element, Element | null>();

function rememberFocus(): Element | null {
  const active = document.activeElement;
  const closing = active?.closest(".ui-overlay[data-state='closed']");
  if (closing != null && returnTargets.has(closing)) {
    return returnTargets.get(closing) ?? null;
  }
  return active;
}

function giveFocusBack(target: Element | null, overlay: Element | null): void {
  const active = document.activeElement;
  // Someone else (a panel opened meanwhile) holds the focus: leave it there.
  const unclaimed = active === null || active === document.body || (overlay !== null && overlay.contains(active));
  if (unclaimed && target instanceof HTMLElement && target.isConnected) {
    target.focus();
  }
}

export function OverlayPanel({
  variant,
  open,
  onOpenChange,
  title,
  titleIcon,
  className,
  children,
  onEscape,
}: OverlayPanelProps & { variant: OverlayVariant }) {
  const { t } = useI18n();
  const [mounted, setMounted] = useState(open);
  const overlayRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLElement>(null);
  const returnTarget = useRef<Element | null | undefined>(undefined);
  const onOpenChangeRef = useRef(onOpenChange);
  const onEscapeRef = useRef(onEscape);
  const headingId = useId();

  useLayoutEffect(() => {
    onOpenChangeRef.current = onOpenChange;
    onEscapeRef.current = onEscape;
  });

  useLayoutEffect(() => {
    if (open) {
      if (returnTarget.current === undefined) {
        returnTarget.current = rememberFocus();
      }
      setMounted(true);
      return;
    }
    if (!mounted) return;
    const timer = window.setTimeout(() => {
      const target = returnTarget.current ?? null;
      returnTarget.current = undefined;
      setMounted(false);
      giveFocusBack(target, overlayRef.current);
    }, variant.closeDelayMs);
    return () => window.clearTimeout(timer);
  }, [open, mounted, variant.closeDelayMs]);

  // While open: on the stack, and the focus moves in on the next turn.
  useEffect(() => {
    if (!open || !mounted) return;
    const pop = pushOverlay({
      panel: () => panelRef.current,
      escape: () => (onEscapeRef.current ?? (() => onOpenChangeRef.current(false)))(),
    });
    const timer = window.setTimeout(() => {
      const panel = panelRef.current;
      if (panel === null || panel.contains(document.activeElement)) return;
      if (!focusFirstOf(tabbableElements(panel))) panel.focus();
    }, 0);
    return () => {
      window.clearTimeout(timer);
      pop();
    };
  }, [open, mounted]);

  useEffect(() => {
    const overlay = overlayRef;
    return () => {
      if (returnTarget.current !== undefined) {
        giveFocusBack(returnTarget.current, overlay.current);
      }
    };
  }, []);

  useLayoutEffect(() => {
    if (overlayRef.current !== null) {
      returnTargets.set(overlayRef.current, returnTarget.current ?? null);
    }
  });

  if (!mounted) return null;

  const dismiss = () => {
    if (open) onOpenChange(false);
  };
  const icon = typeof titleIcon === "string" ? <Icon name={titleIcon} /> : titleIcon;

  return (
    <div
      ref={overlayRef}
      className={variant.overlayClass}
      role="presentation"
      data-state={open ? "open" : "closed"}
      aria-hidden={open ? undefined : true}
      inert={!open}
    >
      <button type="button" className="ui-overlay-backdrop" aria-label={t("dialog_close")} onClick={dismiss} />
      <section
        ref={panelRef}
        className={joinClassNames(variant.panelClass, className)}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
      >
        <header className={variant.headerClass}>
          <h2 id={headingId}>
            {icon}
            {title}
          </h2>
          <Button type="button" variant="ghost" size="icon" aria-label={t("dialog_close")} onClick={dismiss}>
            <Icon name="fa-xmark" />
          </Button>
        </header>
        {children}
      </section>
    </div>
  );
}
