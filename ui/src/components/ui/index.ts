export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Card, CardContent } from "./Card";
export { Input } from "./Input";
export { Label } from "./Label";
export { Separator } from "./Separator";
export { Switch, type SwitchProps } from "./Switch";
export { Select, computeMenuLayout, type MenuLayout, type SelectOption, type SelectProps } from "./Select";
export { Dialog, type DialogProps } from "./Dialog";
export { Sheet, type SheetProps } from "./Sheet";
