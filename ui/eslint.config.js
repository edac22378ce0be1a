// The page's lint: typescript-eslint's recommended rules and react-hooks'
// recommended rules, with exhaustive-deps an error like rules-of-hooks.
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig([
  globalIgnores(["dist/", "browser/screenshots/"]),
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    rules: {
      "react-hooks/exhaustive-deps": "error",
      // A parameter named with a leading underscore is unused on purpose, as tsc's noUnusedParameters allows.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
      // Components keep the latest props in refs during render on purpose (Home, the account dialogs).
      "react-hooks/refs": "off",
      // Effects set state when a prop changes (a dialog's fields, a panel, a flag's image), on purpose.
      "react-hooks/set-state-in-effect": "off",
      // The stats card renders its figures for the moment of the render (Date.now()), on purpose.
      "react-hooks/purity": "off",
    },
  },
]);
