// The one module that talks to the shell's bridge (window.__lumarth_ipc). Everything else in the
// interface goes through these functions, so a refusal always arrives as a CommandError and the
// bridge can be replaced by a double in tests and browser suites.

export interface Issue {
  path: string;
  code: string;
}

export interface AppError {
  code: string;
  retryable: boolean;
  retryAfterSeconds?: number;
  issues?: Issue[];
}

export type JsonArgs = Record<string, unknown>;

export interface Channel {
  readonly id: number;
}

interface ShellBridge {
  invoke(cmd: string, args?: JsonArgs): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(id: number): unknown;
  channel(onMessage: (message: unknown) => void): Channel;
}

declare global {
  interface Window {
    __lumarth_ipc?: ShellBridge;
  }
}

export class CommandError extends Error {
  override readonly name = "CommandError";
  readonly detail: AppError;

  constructor(detail: AppError) {
    super(detail.code);
    this.detail = detail;
  }

  get code(): string {
    return this.detail.code;
  }
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A refusal that is not an AppError (a plain text from argument decoding, an unknown command,
// a broken bridge) carries nothing the interface can act on, so it is reported as INTERNAL.
export function to_command_error(thrown: unknown): CommandError {
  if (thrown instanceof CommandError) {
    return thrown;
  }
  if (is_record(thrown) && typeof thrown.code === "string") {
    return new CommandError(thrown as unknown as AppError);
  }
  return new CommandError({ code: "INTERNAL", retryable: false });
}

function bridge(): ShellBridge {
  const shell = window.__lumarth_ipc;
  if (shell === undefined) {
    // Outside the program (a plain browser) there is nothing to call.
    throw new CommandError({ code: "INTERNAL", retryable: false });
  }
  return shell;
}

export async function invoke_command<T = unknown>(cmd: string, args?: JsonArgs): Promise<T> {
  try {
    return (await bridge().invoke(cmd, args ?? {})) as T;
  } catch (thrown) {
    throw to_command_error(thrown);
  }
}

// A call of one of the service's routes, as the program takes it (api_request); nothing here
// checks the reply, which contract/call.ts does against the route's schema.
export function send_route_call(
  route: string,
  request: { params?: unknown; query?: unknown; body?: unknown } = {},
): Promise<unknown> {
  return invoke_command("api_request", {
    route,
    params: request.params ?? null,
    query: request.query ?? null,
    body: request.body ?? null,
  });
}

// Resolves to a function that stops listening.
export async function listen_event(
  event: string,
  handler: (payload: unknown) => void,
): Promise<() => void> {
  let id: number;
  try {
    id = await bridge().listen(event, (message) => handler(message.payload));
  } catch (thrown) {
    throw to_command_error(thrown);
  }
  return () => {
    try {
      Promise.resolve(bridge().unlisten(id)).catch(() => undefined);
    } catch {
      // Nothing to undo when the bridge is gone.
    }
  };
}

// A channel is passed as a command argument; the program sends its messages in order.
export function create_channel(onMessage: (message: unknown) => void): Channel {
  return bridge().channel(onMessage);
}
