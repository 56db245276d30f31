/// <reference types="node" />
// Korvel.dll for Node.js and Electron on Windows (x86/ia32, x64 and arm64).
//
// Names (executables, modules, window classes and titles) are compared whole,
// ignoring the case of A-Z only, in the system's ANSI code page. A name that
// code page cannot write, a NUL inside a name or an argument of the wrong type
// throws a TypeError. The empty string means "use the list" where a name is
// expected. While addScrollingDotsWhileProcessActive's Promise is pending,
// every other call but closePrograms throws an Error (the DLL's lists have
// no lock).
//
// Buffer and AbortSignal are Node.js's own types: TypeScript users install
// @types/node.

/** `mode` of terminateProcessesByModule. */
export declare const ModuleSearchMode: Readonly<{ Detect: 0; Terminate: 1 }>;

/** `action` of terminateStandaloneAUv1. */
export declare const UpdaterAction: Readonly<{ Detect: 0; CloseWindows: 1; Terminate: 2 }>;

/** A window handle: what Electron's `BrowserWindow.getNativeWindowHandle()` returns, a bigint, or null. */
export type WindowHandle = Buffer | bigint | null;

/** Whether a process with this executable name runs (`''`: any name of the process list). */
export declare function testForProcess(exeName: string): boolean;

/** Terminates every process with this executable name (`''`: every name of the process list). */
export declare function terminateProcess(exeName: string): void;

/** Appends a name to the process list. */
export declare function addToProcessList(exeName: string): void;

/** Empties the process list. */
export declare function clearProcessList(): void;

/** Empties the window filter list. */
export declare function clearWindowFilterList(): void;

/** Empties the process list, then the window filter list. */
export declare function clearAllLists(): void;

/** Appends a window filter; an empty class or title matches any. */
export declare function addToWindowFilterList(
  className: string, windowTitle: string, includeOwned: boolean): void;

/**
 * Posts WM_CLOSE to the top-level windows of this class and title (an empty
 * one matches any; both empty: every filter of the window filter list).
 * Windows that have an owner only with includeOwned. Returns at once.
 */
export declare function closeTopLevelWindows(
  className: string, windowTitle: string, includeOwned: boolean): void;

/**
 * Detect (0): whether a process has a module of this file name loaded;
 * Terminate (1): terminates every such process and gives false, however
 * many it ended. Another mode, or an empty name, gives false.
 */
export declare function terminateProcessesByModule(moduleName: string, mode: number): boolean;

/**
 * The standalone updater (rundll32.exe with a zelGUI* module): Detect (0),
 * CloseWindows (1, true when a close request was posted) or Terminate (2,
 * true when a process was terminated). Another action gives false.
 */
export declare function terminateStandaloneAUv1(action: number): boolean;

/**
 * Appends exeName to the process list, then shows baseText followed by ".",
 * ".." and "..." in control controlId of dialog while any listed process
 * runs. Runs on a worker thread; settles when none is left. Both lists are
 * empty afterwards. No time limit and no cancel: while it is pending every
 * other call but closePrograms throws, and the process stays open (even
 * process.exit() waits) until no listed process runs. Prefer closePrograms.
 */
export declare function addScrollingDotsWhileProcessActive(
  exeName: string, dialog: WindowHandle, controlId: number, baseText: string): Promise<void>;

/** The outcomes of closePrograms, named alike in every Korvel host. */
export declare const Outcome: Readonly<{
  NoneRunning: 'none running';
  Declined: 'declined';
  Cancelled: 'cancelled';
  Closed: 'closed';
  Terminated: 'terminated';
  StillRunning: 'still running';
  Error: 'error';
}>;

/** One of the strings of Outcome. */
export type CloseOutcome = (typeof Outcome)[keyof typeof Outcome];

/** Top-level windows to ask to close: a class, a title or both (an empty one matches any). */
export interface WindowFilter {
  className?: string;
  windowTitle?: string;
  /** Windows that have an owner too (default false). */
  includeOwned?: boolean;
}

export interface CloseProgramsOptions {
  /** Executable names to close (at least one; none empty, none this process's own executable). */
  names: readonly string[];
  /** Windows to post WM_CLOSE to (default none: the wait then ends in termination). */
  windows?: readonly WindowFilter[];
  /** How long to wait for the programs to end before terminating them (default 10000). */
  timeoutMs?: number;
  /** Aborting it cancels the flow: 'cancelled', nothing terminated. */
  signal?: AbortSignal | null;
  /** Asked once something listed runs; anything but true gives 'declined'. */
  confirm?: (() => boolean | Promise<boolean>) | null;
}

/**
 * The close-wait-end flow: if a listed program runs, asks confirm, posts
 * WM_CLOSE to the windows and looks every 250 ms: none seen for 1 s in a
 * row gives 'closed'; one still seen once timeoutMs has passed is
 * terminated, and the looks go on for 3 s more ('terminated' once none has
 * been seen for 1 s, else 'still running'). A program unseen at either
 * limit is waited for until it has been gone for 1 s or shows again.
 * 'none running' when none ran, 'error' when Korvel.dll could not be
 * loaded or called. Wrong options, and names that include this process's
 * own executable, reject with a TypeError before anything is done. It runs
 * on timers: other calls work meanwhile, and process.exit() takes effect at
 * once. Both lists are empty once it settles.
 */
export declare function closePrograms(options: CloseProgramsOptions): Promise<CloseOutcome>;

/** The functions over one Korvel.dll. */
export interface KorvelApi {
  testForProcess: typeof testForProcess;
  terminateProcess: typeof terminateProcess;
  addToProcessList: typeof addToProcessList;
  clearProcessList: typeof clearProcessList;
  clearWindowFilterList: typeof clearWindowFilterList;
  clearAllLists: typeof clearAllLists;
  addToWindowFilterList: typeof addToWindowFilterList;
  closeTopLevelWindows: typeof closeTopLevelWindows;
  terminateProcessesByModule: typeof terminateProcessesByModule;
  terminateStandaloneAUv1: typeof terminateStandaloneAUv1;
  addScrollingDotsWhileProcessActive: typeof addScrollingDotsWhileProcessActive;
  closePrograms: typeof closePrograms;
  /** The absolute path of the DLL. */
  readonly dllPath: string;
  /** Why the DLL could not be loaded, or null. */
  readonly loadError: Error | null;
}

/**
 * The functions over the Korvel.dll at dllPath. Never throws for a DLL that
 * cannot be loaded: loadError says why, every function throws it, and
 * closePrograms resolves 'error'.
 */
export declare function load(dllPath: string): KorvelApi;

/** The path of the Korvel.dll this process loaded. */
export declare const dllPath: string;

/** Always null here: require('korvel') throws when its own DLL cannot be loaded. */
export declare const loadError: null;

/** The system's ANSI code page, in which names are passed. */
export declare const ansiCodePage: number;
