// The web view's local storage, read and written so that a storage that throws (disabled, full,
// or blocked) behaves like an empty one instead of breaking a screen.
export const STORAGE_KEYS = {
  sidebar: "lumarth.sidebar",
  lastEmail: "lumarth.lastEmail",
  alertsSeenUntil: "lm.alerts.seenUntil",
} as const;

export function storage_get(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storage_set(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A choice that cannot be remembered is still applied for this run.
  }
}

export function storage_remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing stored, nothing to remove
  }
}
