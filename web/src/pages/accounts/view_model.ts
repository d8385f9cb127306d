// What the Verified accounts page shows, worked out without React.
import type { Provider, VerifiedAccount } from "../../contract/records";
import { instant } from "../../ui/base/format";
import { texts } from "./texts";

export type ProviderId = Provider["id"];
export type VerifyMethod = "bio" | "browser" | "needs-browser";
export type MethodChoice = "bio" | "browser" | null;

// The platforms' own sites, for "Open <name>". Bluesky and Mastodon have no single home to send
// a user to (Mastodon is many servers), so they get no button.
export const HOME_PAGES: Readonly<Partial<Record<ProviderId, string>>> = {
  github: "https://github.com",
  gitlab: "https://gitlab.com",
  reddit: "https://www.reddit.com",
  devto: "https://dev.to",
  hackernews: "https://news.ycombinator.com",
  instagram: "https://www.instagram.com",
  tiktok: "https://www.tiktok.com",
  x: "https://x.com",
  youtube: "https://www.youtube.com",
  twitch: "https://www.twitch.tv",
  pinterest: "https://www.pinterest.com",
  steam: "https://steamcommunity.com",
};

// Whether a provider verifies with a code in the bio; assumed while the providers are unknown.
export function supports_bio(provider: Provider | undefined): boolean {
  return provider === undefined || provider.verifyWith.includes("bio");
}

// How the chosen provider is verified: the user's explicit choice where it can be honoured,
// else the browser when one is connected, else a bio code where the provider takes one.
export function verify_method(supportsBio: boolean, browserConnected: boolean, choice: MethodChoice): VerifyMethod {
  if (choice === "bio" && supportsBio) return "bio";
  if (browserConnected) return "browser";
  if (choice === "browser") return "needs-browser";
  if (supportsBio) return "bio";
  return "needs-browser";
}

// The picker's two groups: providers the service scans itself (browser or bio code), and those
// scanned through the browser extension (browser only).
export function picker_groups(providers: readonly Provider[]): { both: Provider[]; browserOnly: Provider[] } {
  return {
    both: providers.filter((p) => p.scannedBy === "lumarth"),
    browserOnly: providers.filter((p) => p.scannedBy === "browser"),
  };
}

export function provider_name(providers: readonly Provider[] | undefined, id: string): string {
  return providers?.find((p) => p.id === id)?.name ?? id;
}

export function method_line(account: VerifiedAccount, providers: readonly Provider[] | undefined): string {
  const name = provider_name(providers, account.provider);
  return account.verificationMethod === "browser" ? texts.verifiedInBrowser(name) : texts.verifiedWithBio(name);
}

// Accounts in the order they were verified, the first one first. Times are compared as instants:
// the service may write "…:00Z" for one account and "…:00.250Z" for the next, and as text the
// two would sort the wrong way round. A time that cannot be read goes last; equal times keep the
// service's order.
export function ordered_accounts(accounts: readonly VerifiedAccount[]): VerifiedAccount[] {
  const at = (a: VerifiedAccount) => instant(a.verifiedAt) ?? Number.POSITIVE_INFINITY;
  return accounts
    .map((account, index) => ({ account, index }))
    .sort((a, b) => {
      const x = at(a.account);
      const y = at(b.account);
      if (x !== y) return x < y ? -1 : 1;
      return a.index - b.index;
    })
    .map(({ account }) => account);
}

export function can_start(handle: string): boolean {
  return handle.trim().length > 0;
}

export function code_instruction(provider: Provider | undefined, fallbackName: string): string {
  const field = provider?.bioField.trim() ? provider.bioField : texts.profileBio;
  return texts.addCode(field, provider?.name ?? fallbackName);
}
