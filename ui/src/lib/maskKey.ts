// The stored account key as the settings dialog shows it: only its ends, never
// the whole key. Lengths count characters (code points), so a character outside
// the Basic Multilingual Plane is never split into a lone surrogate.

const bullet = "\u2022";

export function maskKey(key: string, missingText: string): string {
  const chars = Array.from(key);
  const count = chars.length;
  if (count === 0) {
    return missingText;
  }
  if (count <= 8) {
    return bullet.repeat(count);
  }
  const head = chars.slice(0, 4).join("");
  const tail = chars.slice(count - 4).join("");
  return head + bullet.repeat(Math.min(12, count - 8)) + tail;
}
