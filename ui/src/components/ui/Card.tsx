import type { ComponentPropsWithRef } from "react";
import { joinClassNames } from "../../lib/classNames";

export function Card({ className, ...props }: ComponentPropsWithRef<"div">) {
  return <div {...props} className={joinClassNames("ui-card", className)} />;
}

export function CardContent({ className, ...props }: ComponentPropsWithRef<"div">) {
  return <div {...props} className={joinClassNames("ui-card-content", className)} />;
}
