// Settings: the account, its security, the alert switches and this app. The tab is the address's
// "tab" parameter; choosing one replaces the address instead of adding a history entry.
import { type KeyboardEvent, useRef } from "react";
import { useSearchParams } from "react-router";

import { AccountTab } from "./account_tab";
import { AppTab } from "./app_tab";
import { NotificationsTab } from "./notifications_tab";
import { SecurityTab } from "./security_tab";
import { TABS, texts } from "./texts";
import { tab_after_key, tab_of } from "./view_model";

const PANEL = "lm-settings-panel";
const tab_id = (tab: string) => `lm-settings-tab-${tab}`;

export function SettingsPage() {
  const [params, setParams] = useSearchParams();
  const tab = tab_of(params.get("tab"));
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);

  const choose = (index: number, focus: boolean) => {
    const next = TABS[index]!.tab;
    setParams({ tab: next }, { replace: true });
    if (focus) buttons.current[index]?.focus();
  };
  const on_key = (event: KeyboardEvent, index: number) => {
    const next = tab_after_key(event.key, index);
    if (next === null) return;
    event.preventDefault();
    choose(next, true);
  };

  return (
    <div className="lm-page lm-settings">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <div className="lm-settings__tabs" role="tablist" aria-label={texts.tabList}>
        {TABS.map((entry, index) => (
          <button
            key={entry.tab}
            ref={(element) => {
              buttons.current[index] = element;
            }}
            type="button"
            role="tab"
            id={tab_id(entry.tab)}
            aria-selected={entry.tab === tab}
            aria-controls={PANEL}
            tabIndex={entry.tab === tab ? 0 : -1}
            onClick={() => choose(index, false)}
            onKeyDown={(event) => on_key(event, index)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <div className="lm-settings__panel" role="tabpanel" id={PANEL} aria-labelledby={tab_id(tab)} key={tab}>
        {tab === "account" && <AccountTab />}
        {tab === "security" && <SecurityTab />}
        {tab === "notifications" && <NotificationsTab />}
        {tab === "app" && <AppTab />}
      </div>
    </div>
  );
}
