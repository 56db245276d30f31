// An app's use of the korvel package, compiled with no DOM library and no
// @types loaded by default ("types": []): Buffer and AbortSignal come to it
// through the package's own reference to Node.js's types.
import {
  closePrograms, Outcome, load, testForProcess, addScrollingDotsWhileProcessActive, ModuleSearchMode,
  terminateProcessesByModule, type CloseOutcome, type KorvelApi, type WindowHandle,
} from 'korvel';

export async function closeBeforeUpdate(exeName: string): Promise<boolean> {
  const cancel = new AbortController();
  const outcome: CloseOutcome = await closePrograms({
    names: [exeName],
    windows: [{ className: 'AppMainWindow', includeOwned: false }],
    timeoutMs: 10000,
    signal: cancel.signal,
    confirm: async () => true,
  });
  const gone: readonly CloseOutcome[] = [Outcome.NoneRunning, Outcome.Closed, Outcome.Terminated];
  return gone.includes(outcome);
}

export function otherCalls(window: Buffer): Promise<void> {
  const handle: WindowHandle = window;
  const api: KorvelApi = load('C:\\app\\Korvel.dll');
  const loaded: boolean = api.loadError === null && testForProcess('app.exe');
  const found: boolean = terminateProcessesByModule('addon.node', ModuleSearchMode.Detect);
  return loaded || found ? addScrollingDotsWhileProcessActive('app.exe', handle, 1001, 'Waiting') : Promise.resolve();
}

export function wrongUses(): void {
  // @ts-expect-error names is an array
  void closePrograms({ names: 'app.exe' });
  // @ts-expect-error the option is timeoutMs
  void closePrograms({ names: ['app.exe'], timeout: 1000 });
  // @ts-expect-error not one of the outcomes
  const outcome: CloseOutcome = 'closing';
  // @ts-expect-error a window handle is a Buffer, a bigint or null
  void addScrollingDotsWhileProcessActive('app.exe', 42, 1001, 'Waiting');
  void outcome;
}
