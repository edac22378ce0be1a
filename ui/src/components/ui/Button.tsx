import type { ComponentPropsWithRef } from "react";
import { joinClassNames } from "../../lib/classNames";

export type ButtonVariant = "default" | "secondary" | "ghost" | "link" | "outline";
export type ButtonSize = "default" | "sm" | "icon";

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

// No type of its own: inside a form it submits unless the caller says otherwise.
export function Button({ variant = "default", size = "default", className, ...props }: ButtonProps) {
  return (
    <button
      {...props}
      className={joinClassNames("ui-button", `ui-button-${variant}`, `ui-button-${size}`, className)}
    />
  );
}
