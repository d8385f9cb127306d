// The This app tab: updates, starting and closing, look and feel, clearing this PC, support.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";

import { commands, type Settings, shell, type StartupState } from "../../commands";
import { reset_to_signed_out } from "../../frame/auth";
import { error_text } from "../../ui/base/error_text";
import { DOWNLOAD_PAGE } from "../../ui/base/links";
import { PLATFORM_NAME, platform_text } from "../../ui/base/platform";
import { keys } from "../../frame/query_keys";
import { update_setting, use_settings } from "../../frame/settings";
import { use_update_status } from "../../frame/update";
import { STORAGE_KEYS, storage_remove } from "../../frame/storage";
import { Badge, Button, ExternalLink, InlineError, SegmentedControl, Switch } from "../../ui";
import { SIZE_OPTIONS, texts } from "./texts";
import { use_app_info } from "./use_account";
import { startup_description, tray_switch } from "./view_model";

const PLATFORM = platform_text(PLATFORM_NAME);

function UpdatePanel() {
  const update = use_update_status();
  const install = useMutation({ mutationFn: commands.updateInstall });
  let body;
  if (update.isError) {
    body = (
      <>
        <InlineError>{error_text(update.error)}</InlineError>
        <div className="lm-row">
          <Button size="small" onClick={() => void update.refetch()}>
            {texts.tryAgain}
          </Button>
        </div>
      </>
    );
  } else if (update.data === undefined) {
    body = <p className="lm-muted">{texts.checking}</p>;
  } else {
    const status = update.data;
    switch (status.state) {
      case "notConfigured":
        body = (
          <p>
            {texts.notConfigured(status.version)}
            <ExternalLink href={DOWNLOAD_PAGE}>{DOWNLOAD_PAGE}</ExternalLink>.
          </p>
        );
        break;
      case "store":
        body = <p>{texts.fromStore(status.version)}</p>;
        break;
      case "upToDate":
        body = (
          <>
            <p>{texts.upToDate(status.version)}</p>
            <div className="lm-row">
              <Button size="small" variant="ghost" loading={update.isFetching} onClick={() => void update.refetch()}>
                {texts.checkAgain}
              </Button>
            </div>
          </>
        );
        break;
      case "available":
        body = (
          <>
            <p className="lm-row">
              <Badge tone="protected">{texts.newBadge}</Badge>
              <span>
                {texts.ready(status.version)}
                <span className="lm-muted">{texts.youHave(status.current)}</span>
              </span>
            </p>
            <div className="lm-row">
              <Button variant="primary" loading={install.isPending} onClick={() => install.mutate()}>
                {texts.install}
              </Button>
            </div>
            {status.notes !== null && status.notes.trim() !== "" && <p className="lm-settings__notes">{status.notes}</p>}
            <p className="lm-muted">{texts.signatureNote}</p>
            {install.isError && <InlineError>{error_text(install.error)}</InlineError>}
          </>
        );
        break;
    }
  }
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-updates">
      <h2 id="lm-settings-updates">{texts.updates}</h2>
      {body}
    </section>
  );
}

function StartingAndClosing() {
  const client = useQueryClient();
  const info = use_app_info().data;
  const settings = use_settings().data;
  const store = info?.package === "store";
  const startup = useQuery({
    queryKey: keys.startup,
    enabled: info !== undefined,
    queryFn: async (): Promise<StartupState> =>
      store ? commands.storeStartupGet() : { enabled: await shell.autostartIsEnabled(), locked: false },
  });
  const setStartup = useMutation({
    mutationFn: async (on: boolean): Promise<StartupState> => {
      if (store) return commands.storeStartupSet(on);
      await (on ? shell.autostartEnable() : shell.autostartDisable());
      return { enabled: await shell.autostartIsEnabled(), locked: false };
    },
    onSuccess: (state) => client.setQueryData(keys.startup, state),
  });
  const saveTray = useMutation({ mutationFn: (keepInTray: boolean) => update_setting(client, { keepInTray }) });
  const tray = tray_switch(settings?.keepInTray, info?.tray);
  const state = startup.data;
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-starting">
      <h2 id="lm-settings-starting">{texts.startingAndClosing}</h2>
      <div className="lm-stack lm-settings__switches">
        <Switch
          label={texts.startWith(PLATFORM)}
          description={startup_description(PLATFORM, {
            locked: state?.locked ?? false,
            keepInTray: settings?.keepInTray ?? false,
            tray: info?.tray ?? false,
          })}
          checked={state?.enabled ?? false}
          disabled={state === undefined || state.locked || setStartup.isPending}
          onChange={(on) => setStartup.mutate(on)}
        />
        {startup.isError && <InlineError>{error_text(startup.error)}</InlineError>}
        {setStartup.isError && <InlineError>{error_text(setStartup.error)}</InlineError>}
        <Switch
          label={texts.keepInTray}
          description={tray.description}
          checked={tray.checked}
          disabled={tray.disabled || saveTray.isPending}
          onChange={(on) => saveTray.mutate(on)}
        />
        {saveTray.isError && <InlineError>{error_text(saveTray.error)}</InlineError>}
      </div>
    </section>
  );
}

function LookAndFeel() {
  const client = useQueryClient();
  const settings = use_settings().data;
  const save = useMutation({ mutationFn: (changes: Partial<Settings>) => update_setting(client, changes) });
  const motionOptions = [
    { value: "system", label: texts.followPlatform(PLATFORM) },
    { value: "reduced", label: texts.reduced },
  ] as const;
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-look">
      <h2 id="lm-settings-look">{texts.lookAndFeel}</h2>
      <div className="lm-settings__choice">
        <h3>{texts.interfaceSize}</h3>
        <p className="lm-muted">{texts.interfaceSizeText}</p>
        <SegmentedControl
          label={texts.interfaceSize}
          options={SIZE_OPTIONS}
          value={settings?.interfaceSize ?? "auto"}
          onChange={(interfaceSize) => save.mutate({ interfaceSize })}
        />
      </div>
      <div className="lm-settings__choice">
        <h3>{texts.motion}</h3>
        <p className="lm-muted">{texts.motionText}</p>
        <SegmentedControl
          label={texts.motion}
          options={motionOptions}
          value={settings?.motion ?? "system"}
          onChange={(motion) => save.mutate({ motion })}
        />
      </div>
      {save.isError && <InlineError>{error_text(save.error)}</InlineError>}
    </section>
  );
}

function ThisPc() {
  const client = useQueryClient();
  const [asking, setAsking] = useState(false);
  const clear = useMutation({
    mutationFn: commands.clearThisPc,
    onSuccess: () => {
      storage_remove(STORAGE_KEYS.lastEmail);
      reset_to_signed_out(client);
    },
    // Clearing signs out before anything else and stops at the first step that fails, so a
    // failure may still have ended the session and forgotten mailboxes: the account status is
    // asked again instead of assuming nothing changed.
    onError: async () => {
      void client.invalidateQueries({ queryKey: keys.localMail });
      const status = await client
        .fetchQuery({ queryKey: keys.auth, queryFn: commands.authStatus, staleTime: 0 })
        .catch(() => undefined);
      if (status !== undefined && !status.signedIn) reset_to_signed_out(client);
    },
  });
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-this-pc">
      <h2 id="lm-settings-this-pc">{texts.thisPcHeading}</h2>
      <p className="lm-muted">{texts.thisPcText}</p>
      {asking ? (
        <div className="lm-stack lm-settings__danger-zone" role="group" aria-label={texts.clearThisPc}>
          <p>{texts.clearQuestion}</p>
          <div className="lm-row">
            <Button variant="danger" loading={clear.isPending} onClick={() => clear.mutate()}>
              {texts.clearThisPc}
            </Button>
            <Button variant="ghost" onClick={() => setAsking(false)}>
              {texts.cancel}
            </Button>
          </div>
        </div>
      ) : (
        <div className="lm-row">
          <Button variant="ghost" onClick={() => setAsking(true)}>
            {texts.clearThisPc}
          </Button>
        </div>
      )}
      {clear.isError && <InlineError>{error_text(clear.error)}</InlineError>}
    </section>
  );
}

function Support() {
  const version = use_app_info().data?.version;
  const open = useMutation({ mutationFn: commands.openLogFolder });
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-support">
      <h2 id="lm-settings-support">{texts.support}</h2>
      {version !== undefined && <p className="lm-muted">{texts.supportText(version)}</p>}
      <div className="lm-row">
        <Button variant="ghost" loading={open.isPending} onClick={() => open.mutate()}>
          {texts.openLogFolder}
        </Button>
      </div>
      {open.isError && <InlineError>{error_text(open.error)}</InlineError>}
    </section>
  );
}

export function AppTab() {
  return (
    <div className="lm-settings__grid">
      <div className="lm-settings__column">
        <UpdatePanel />
        <StartingAndClosing />
        <Support />
      </div>
      <div className="lm-settings__column">
        <LookAndFeel />
        <ThisPc />
      </div>
    </div>
  );
}
