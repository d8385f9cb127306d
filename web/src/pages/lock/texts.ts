// Every text of the Lock page, with the plan's steps.
import type { Incident } from "../../contract/records";

export type LockStepKey = Incident["steps"][number]["key"];

export const texts = {
  title: "Lock",
  lead: "A calm, step-by-step plan for when your privacy was compromised.",
  note: "Use Lock when something went wrong: your address was posted, an account was taken over, or private details leaked. It opens a step-by-step plan, runs a fresh scan and turns on hourly monitoring for a week.",
  somethingWrong: "Something went wrong",
  startNow: "Start Lock now",
  cancel: "Cancel",
  handled: (handled: number, total: number) => `${handled} of ${total} steps handled`,
  activeSince: (date: string) => `Active since ${date}`,
  boostUntil: (date: string) => `Hourly monitoring runs until ${date}.`,
  progress: "Steps handled",
  done: "Done",
  skip: "Skip",
  undo: "Undo",
  skippedUndo: "Skipped — undo",
  safeAgain: "I’m safe again — end Lock",
  mistake: "Started by mistake",
} as const;

export type StepAction =
  | { readonly kind: "route"; readonly label: string; readonly to: string }
  | { readonly kind: "web"; readonly label: string; readonly href: string };

export interface StepText {
  readonly title: string;
  readonly text: string;
  readonly action: StepAction | null;
}

export const HIBP_SITE = "https://haveibeenpwned.com/";

export const STEPS: Readonly<Record<LockStepKey, StepText>> = {
  review_exposure: {
    title: "See what is exposed right now",
    text: "A fresh scan started when you opened Lock. Check the strongest paths that connect your identities.",
    action: { kind: "route", label: "Open exposure paths", to: "/paths" },
  },
  account_security: {
    title: "Secure your most important accounts",
    text: "Change the password of your email first, then every account that uses it. Turn on two-step sign-in with an authenticator app.",
    action: { kind: "web", label: "Check your email for breaches", href: HIBP_SITE },
  },
  active_sessions: {
    title: "Sign out everywhere else",
    text: "End sessions you do not recognise — in Lumarth and in your email, social and cloud accounts.",
    action: { kind: "route", label: "Lumarth sessions", to: "/settings?tab=security" },
  },
  recovery_settings: {
    title: "Check recovery options",
    text: "Someone who controls your recovery email or phone number can take over your accounts. Remove anything you no longer use.",
    action: null,
  },
  public_links: {
    title: "Hide what links your identities",
    text: "Remove shared links, avatars and usernames that connect the parts of your life you keep apart.",
    action: { kind: "route", label: "Open fixes", to: "/fixes" },
  },
  removal_requests: {
    title: "Ask people-search sites to remove you",
    text: "Start opt-outs for the brokers that list your address or phone number, and track them.",
    action: { kind: "route", label: "Open Zidade", to: "/reborn" },
  },
  enhanced_monitoring: {
    title: "Hourly monitoring is on for a week",
    text: "Lumarth scans every hour while Lock is active and tells you about anything new.",
    action: { kind: "route", label: "Open Watch", to: "/watch" },
  },
  relay_status: {
    title: "Hide your home connection",
    text: "If your address may be known, route your traffic through Relay so new sites do not see your home IP.",
    action: { kind: "route", label: "Open Relay", to: "/relay" },
  },
};
