// What a shared piece needs to know of a read it does not make itself: the data once it is there,
// or that it failed and why. A query result of the frame is one.
export interface Read<T> {
  readonly data: T | undefined;
  readonly isError: boolean;
  readonly error: unknown;
}
