import type { ComponentPropsWithRef, MouseEvent } from "react";
import { joinClassNames } from "../../lib/classNames";

export interface SwitchProps extends Omit<ComponentPropsWithRef<"button">, "type" | "role" | "onChange"> {
  checked: boolean;
  // Asked with the opposite value on every press; the caller owns the state.
  onCheckedChange?: (checked: boolean) => void;
}

export function Switch({ checked, onCheckedChange, className, onClick, ...props }: SwitchProps) {
  const press = (event: MouseEvent<HTMLButtonElement>) => {
    onClick?.(event);
    onCheckedChange?.(!checked);
  };
  return (
    <button
      {...props}
      type="button"
      role="switch"
      aria-checked={checked}
      className={joinClassNames("ui-switch", checked && "is-checked", className)}
      onClick={press}
    >
      <span className="ui-switch-thumb" />
    </button>
  );
}
