// The build's table of flag modules (see vite.config.ts): two-letter code to
// a loader of the module whose default export is that flag image's address.
declare module "virtual:flag-modules" {
  const flagModules: Readonly<Record<string, () => Promise<{ default: string }>>>;
  export default flagModules;
}
