// Desktop notifications for new alerts. The newest alert time already considered is remembered
// on this computer, so restarting the program never repeats a notification, and the first run
// after installation announces nothing: old alerts are not news.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";

import type { Settings } from "../commands";
import { shell } from "../commands";
import { call_route_ui } from "../contract/call";
import type { WatchEvent } from "../contract/records";
import { routes } from "../contract/routes";
import { instant } from "../ui/base/format";
import { keys } from "./query_keys";
import { use_settings } from "./settings";
import { STORAGE_KEYS, storage_get, storage_set } from "./storage";

export const WATCH_POLL_MS = 300_000;
const SUMMARY_ABOVE = 3;

export interface AlertNotification {
  title: string;
  body: string;
}

export interface AlertPlan {
  // What to remember as considered, or null to leave the stored value as it is.
  store: string | null;
  notifications: AlertNotification[];
}

type Switches = Settings["notifications"];

function switched_on(kind: WatchEvent["kind"], switches: Switches): boolean {
  if (kind === "alias_exposure") return switches.canary;
  if (kind === "mail_security_alert") return switches.mailSecurity;
  return switches.watch;
}

function title_of(kind: WatchEvent["kind"]): string {
  switch (kind) {
    case "alias_exposure":
      return "Lumarth Zedove";
    case "mail_security_alert":
      return "Lumarth mail check";
    case "breach_alert":
      return "Lumarth Vori Vuruv";
    default:
      return "Lumarth Watch";
  }
}

// Times are compared as instants: the service may write the same moment with or without
// fraction digits or with an offset, and text order would then lie.
export function plan_alerts(
  events: readonly WatchEvent[],
  stored: string | null,
  switches: Switches,
): AlertPlan {
  const storedAt = instant(stored);
  let newest: { text: string; at: number } | null = null;
  for (const event of events) {
    const at = instant(event.discoveredAt);
    if (at !== null && (newest === null || at > newest.at)) newest = { text: event.discoveredAt, at };
  }
  let store: string | null = null;
  if (newest !== null && (storedAt === null || newest.at > storedAt)) store = newest.text;
  if (storedAt === null) return { store, notifications: [] };

  const fresh = events
    .filter((e) => !e.read && switched_on(e.kind, switches))
    .map((e) => ({ event: e, at: instant(e.discoveredAt) }))
    .filter((e): e is { event: WatchEvent; at: number } => e.at !== null && e.at > storedAt)
    .sort((a, b) => b.at - a.at)
    .map((e) => e.event);

  if (fresh.length > SUMMARY_ABOVE) {
    return {
      store,
      notifications: [
        { title: "Lumarth", body: `${fresh.length} new alerts. Open Lumarth to see them.` },
      ],
    };
  }
  return { store, notifications: fresh.map((e) => ({ title: title_of(e.kind), body: e.title })) };
}

let askedOnce = false;

// Whether notifications may be shown: the web view's own answer, or while it is undecided the
// shell's; without permission the web view asks the user, once per run.
export async function notifications_allowed(): Promise<boolean> {
  if (typeof window.Notification !== "function") return false;
  const permission = window.Notification.permission;
  let granted =
    permission === "default"
      ? await shell.notificationPermissionGranted().then((g) => g === true, () => false)
      : permission === "granted";
  if (!granted && !askedOnce) {
    askedOnce = true;
    try {
      granted = (await window.Notification.requestPermission()) === "granted";
    } catch {
      granted = false;
    }
  }
  return granted;
}

export async function show_notifications(list: readonly AlertNotification[]): Promise<void> {
  if (list.length === 0 || !(await notifications_allowed())) return;
  for (const { title, body } of list) {
    try {
      new window.Notification(title, { body });
    } catch {
      // A notification that cannot be shown is not worth an error on screen.
    }
  }
}

export function AlertNotifier() {
  const settings = use_settings().data;
  const events = useQuery({
    queryKey: keys.watchEvents,
    queryFn: () => call_route_ui(routes["watch.events.list"], { query: { limit: "100" } }),
    refetchInterval: WATCH_POLL_MS,
    refetchIntervalInBackground: true,
  });
  const handled = useRef(0);

  useEffect(() => {
    if (events.data === undefined || settings === undefined) return;
    if (events.dataUpdatedAt === handled.current) return;
    handled.current = events.dataUpdatedAt;
    const plan = plan_alerts(
      events.data.events,
      storage_get(STORAGE_KEYS.alertsSeenUntil),
      settings.notifications,
    );
    if (plan.store !== null) storage_set(STORAGE_KEYS.alertsSeenUntil, plan.store);
    void show_notifications(plan.notifications);
  }, [events.data, events.dataUpdatedAt, settings]);

  return null;
}
