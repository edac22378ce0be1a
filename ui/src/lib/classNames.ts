// Builds a class attribute from optional parts.

export type ClassNamePart =
  string | number | boolean | null | undefined | readonly ClassNamePart[] | { readonly [name: string]: unknown };

function collect(part: ClassNamePart, out: string[]): void {
  if (part === null || part === undefined || part === false || part === true || part === "" || part === 0) return;
  if (typeof part === "string") {
    out.push(part);
  } else if (typeof part === "number") {
    out.push(String(part));
  } else if (Array.isArray(part)) {
    for (const element of part as readonly ClassNamePart[]) collect(element, out);
  } else {
    for (const [name, value] of Object.entries(part)) {
      if (value !== false && value !== null && value !== undefined && value !== 0 && value !== "") out.push(name);
    }
  }
}

// Texts and numbers as they are, arrays by the same rule, objects by the names
// of their members that are set; false, null, absent, 0 and "" add nothing.
// Parts are joined by single spaces.
export function joinClassNames(...parts: ClassNamePart[]): string {
  const out: string[] = [];
  for (const part of parts) collect(part, out);
  return out.join(" ");
}
