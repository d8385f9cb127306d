import { describe, expect, test } from "vitest";

import type { RelayPeerConfig, RelayServer } from "../../contract/records";
import { CommandError } from "../../ipc";
import {
  can_create,
  chosen_server,
  create_connection,
  has_conf_extension,
  nmcli_command,
  relay_error_text,
  relay_file_name,
  route_summary,
  with_choice,
  type CreateSteps,
} from "./view_model";

describe("configuration file name", () => {
  const rows = [
    { name: "This PC", linux: "lumarth-this-pc.conf", other: "lumarth-this-pc.conf" },
    // The stem lumarth-laptop-work-2026 is cut to 15 characters on Linux and loses the trailing "-".
    { name: "Laptop (Work) 2026", linux: "lumarth-laptop.conf", other: "lumarth-laptop-work-2026.conf" },
    { name: "!!!", linux: "lumarth-relay.conf", other: "lumarth-relay.conf" },
    { name: "  Ünïcode  Box ", linux: "lumarth-n-code.conf", other: "lumarth-n-code-box.conf" },
  ];
  test.each(rows)("$name", ({ name, linux, other }) => {
    expect(relay_file_name(name, true)).toBe(linux);
    expect(relay_file_name(name, false)).toBe(other);
  });
});

test("the destination must end in .conf with a name before it", () => {
  const rows: [string, boolean][] = [
    ["/home/a/wg0.conf", true],
    ["/home/a/wg0.CONF", true],
    ["/home/a.conf/wg0", false],
    ["/home/a/wg0.conf.txt", false],
    ["/home/a/.conf", false],
    ["/home/a/lumarth-relay", false],
  ];
  expect(rows.map(([path]) => has_conf_extension(path))).toEqual(rows.map(([, ok]) => ok));
});

test("the import command keeps a path with blanks or quotes one word", () => {
  expect(nmcli_command("/home/mira/lumarth-this-pc.conf")).toBe(
    "nmcli connection import type wireguard file /home/mira/lumarth-this-pc.conf",
  );
  expect(nmcli_command("/home/mira/My VPN/it's.conf")).toBe(
    "nmcli connection import type wireguard file '/home/mira/My VPN/it'\\''s.conf'",
  );
  expect(nmcli_command("/tmp/$(rm -rf ~).conf")).toBe("nmcli connection import type wireguard file '/tmp/$(rm -rf ~).conf'");
});

test("summary of a profile's settings", () => {
  expect(route_summary({ tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: true })).toBe(
    "All traffic, malware-blocking DNS, IPv6 blocked, kill switch on",
  );
  expect(route_summary({ tunnel: "split", dns: "plain", ipv6: "allow", killSwitch: false })).toBe(
    "Internet traffic only, fast DNS, IPv6 allowed, no kill switch",
  );
});

test("one control changes one field", () => {
  const base = { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: true, keepalive: 25 } as const;
  expect(with_choice(base, "killSwitch", "off")).toEqual({ ...base, killSwitch: false });
  expect(with_choice(base, "tunnel", "split")).toEqual({ ...base, tunnel: "split" });
});

describe("server", () => {
  const server = (id: string, online: boolean): RelayServer => ({
    id,
    region: "r",
    countryCode: "DE",
    city: "c",
    online,
    load: "low",
  });
  test("the first online server, else the first", () => {
    expect(chosen_server([server("a", false), server("b", true)])?.id).toBe("b");
    expect(chosen_server([server("a", false), server("b", false)])?.id).toBe("a");
    expect(chosen_server([])).toBeNull();
  });
  test("creating needs an online server and a name that is not blank", () => {
    expect(can_create(server("a", false), "This PC")).toBe(false);
    expect(can_create(server("a", true), "   ")).toBe(false);
    expect(can_create(null, "This PC")).toBe(false);
    expect(can_create(server("a", true), "This PC")).toBe(true);
  });
});

describe("creating a connection", () => {
  const CONFIG: RelayPeerConfig = {
    address: "10.64.0.3/32",
    dns: [],
    peer: { publicKey: "k", endpoint: "e:1", allowedIps: [], persistentKeepalive: 25 },
    killSwitch: false,
  };
  function steps(over: Partial<CreateSteps> & { path?: string | null } = {}) {
    const calls: string[] = [];
    const all: CreateSteps = {
      saveDialog: async (name) => {
        calls.push(`dialog ${name}`);
        return over.path === undefined ? "/home/mira/My VPN/lumarth-this-pc.conf" : over.path;
      },
      prepareKey: async () => {
        calls.push("key");
        return { requestId: "req", publicKey: "pub" };
      },
      createPeer: async (body) => {
        calls.push(`peer ${body.label} ${body.clientPublicKey} ${body.profile}`);
        return { peer: { id: "p1" }, config: CONFIG };
      },
      writeConfig: async (id, _config, path) => {
        calls.push(`write ${id} ${path}`);
      },
      revokePeer: async (id) => {
        calls.push(`revoke ${id}`);
      },
      ...over,
    };
    for (const name of ["prepareKey", "createPeer", "writeConfig", "revokePeer"] as const) {
      if (over[name] !== undefined) {
        const inner = over[name] as (...args: unknown[]) => Promise<unknown>;
        (all as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
          calls.push(name);
          return inner(...args);
        };
      }
    }
    return { all, calls };
  }
  const input = { serverId: "s", name: " This PC ", profile: "public_wifi" as const };

  test("dialog, key, peer, file, in this order", async () => {
    const { all, calls } = steps();
    expect(await create_connection(all, input)).toEqual({ kind: "saved", path: "/home/mira/My VPN/lumarth-this-pc.conf" });
    expect(calls).toEqual([
      "dialog lumarth-this-pc.conf",
      "key",
      "peer This PC pub public_wifi",
      "write req /home/mira/My VPN/lumarth-this-pc.conf",
    ]);
  });

  test("cancelling the dialog makes no key and no peer", async () => {
    const { all, calls } = steps({ path: null });
    expect(await create_connection(all, input)).toEqual({ kind: "cancelled" });
    expect(calls).toEqual(["dialog lumarth-this-pc.conf"]);
  });

  test("a chosen name without .conf is refused before anything is made", async () => {
    const { all, calls } = steps({ path: "/home/mira/lumarth-this-pc" });
    const error = await create_connection(all, input).catch((e: unknown) => e);
    expect(relay_error_text(error)).toBe("The file name must end in .conf. Choose the file again.");
    expect(calls).toEqual(["dialog lumarth-this-pc.conf"]);
  });

  test("a failed write revokes the new peer and shows the write error, even when revoking fails", async () => {
    for (const revokeFails of [false, true]) {
      const failure = new CommandError({ code: "INTERNAL", retryable: false });
      const { all, calls } = steps({
        writeConfig: () => Promise.reject(failure),
        revokePeer: () => (revokeFails ? Promise.reject(new Error("gone")) : Promise.resolve()),
      });
      await expect(create_connection(all, input)).rejects.toBe(failure);
      expect(calls.slice(-2)).toEqual(["writeConfig", "revokePeer"]);
    }
  });

  test("the service's refusals read as the relay's own sentences", async () => {
    const refusal = (code: string) => new CommandError({ code, retryable: false });
    expect(relay_error_text(refusal("SERVICE_UNAVAILABLE"))).toBe(
      "The relay server is not online right now. Try again in a few minutes.",
    );
    expect(relay_error_text(refusal("LIMIT_REACHED"))).toBe("You have five connections already. Remove one you no longer use.");
    expect(relay_error_text(refusal("CONFLICT"))).toBe("That already exists.");
    const { all, calls } = steps({ createPeer: () => Promise.reject(refusal("LIMIT_REACHED")) });
    await expect(create_connection(all, input)).rejects.toMatchObject({ code: "LIMIT_REACHED" });
    expect(calls).not.toContain("writeConfig");
  });
});
