import { describe, expect, it } from "vitest";
import { maskKey } from "./maskKey";

const missing = "No Key configured";

describe("maskKey", () => {
  it.each([
    ["empty key shows the missing text", "", "No Key configured"],
    ["one character", "a", "•"],
    ["eight characters are all hidden", "ABCDEFGH", "••••••••"],
    ["nine characters keep four at each end", "ABCDEFGHI", "ABCD•FGHI"],
    ["twelve characters", "ABCDEFGHIJKL", "ABCD••••IJKL"],
    ["twenty characters give twelve bullets", "ABCDEFGHIJKLMNOPQRST", "ABCD••••••••••••QRST"],
    ["longer keys still give twelve bullets", "VESK-QZTR-HLMNBCX-7315-EXTRA-LONG", "VESK••••••••••••LONG"],
    ["spaces are characters like any other", "        ", "••••••••"],
    // Each emoji is one character but two UTF-16 units.
    ["eight astral characters are eight bullets", "😀😁😂🤣😃😄😅😆", "••••••••"],
    ["astral characters at the ends stay whole", "😀bcdefghi😆", "😀bcd••ghi😆"],
    ["nine astral characters", "😀😁😂🤣😃😄😅😆😇", "😀😁😂🤣•😄😅😆😇"],
    ["CJK text", "钥匙一二三四五六七", "钥匙一二•四五六七"],
  ])("%s", (_name, key, expected) => {
    expect(maskKey(key, missing)).toBe(expected);
  });

  it("never leaves a lone surrogate in the masked text", () => {
    const masked = maskKey("ab😀cdefgh😀ij", missing);
    expect(masked).toBe("ab😀c••••h😀ij");
    expect(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(masked)).toBe(false);
  });
});
