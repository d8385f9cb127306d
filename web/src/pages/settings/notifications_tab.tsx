// The Notifications tab: one switch per kind of alert, and a test notification.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";

import type { Settings } from "../../commands";
import { error_text } from "../../ui/base/error_text";
import { notifications_allowed } from "../../frame/notifier";
import { update_setting, use_settings } from "../../frame/settings";
import { Button, InlineError, Switch } from "../../ui";
import { NOTIFICATION_SWITCHES, texts } from "./texts";

type Switches = Settings["notifications"];

async function send_test(): Promise<boolean> {
  if (!(await notifications_allowed())) return false;
  new window.Notification(texts.testTitle, { body: texts.testBody });
  return true;
}

export function NotificationsTab() {
  const client = useQueryClient();
  const settings = use_settings().data;
  const save = useMutation({
    mutationFn: (notifications: Switches) => update_setting(client, { notifications }),
  });
  const [blocked, setBlocked] = useState(false);
  const test = useMutation({
    mutationFn: send_test,
    onSuccess: (shown) => setBlocked(!shown),
  });
  return (
    <div className="lm-settings__grid">
      <section className="lm-settings__card" aria-labelledby="lm-settings-notifications">
        <h2 id="lm-settings-notifications">{texts.notifications}</h2>
        <p className="lm-muted">{texts.notificationsText}</p>
        <div className="lm-stack lm-settings__switches">
          {NOTIFICATION_SWITCHES.map((entry) => (
            <Switch
              key={entry.key}
              label={entry.label}
              description={entry.description}
              checked={settings?.notifications[entry.key] ?? false}
              disabled={settings === undefined || save.isPending}
              onChange={(on) => {
                if (settings !== undefined) save.mutate({ ...settings.notifications, [entry.key]: on });
              }}
            />
          ))}
        </div>
        {save.isError && <InlineError>{error_text(save.error)}</InlineError>}
        <div className="lm-row">
          <Button size="small" variant="ghost" loading={test.isPending} onClick={() => test.mutate()}>
            {texts.testNotification}
          </Button>
        </div>
        {blocked && <p className="lm-settings__attention">{texts.notificationsBlocked}</p>}
        {test.isError && <InlineError>{error_text(test.error)}</InlineError>}
      </section>
    </div>
  );
}
