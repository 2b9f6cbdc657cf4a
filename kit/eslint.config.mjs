// Lint of the works kit. Work that is not awaited is dropped with the engine at the end of a
// call, and the prelude's setTimeout does not wait, so no promise may float and no module may
// wait on or poll a timer.
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", ".test-dist/", "node_modules/"] },
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.ts", "prelude/**/*.ts", "shims/**/*.ts", "test/**/*.ts"],
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The kit's own modules: no timers at all (they would not wait in the engine).
    files: ["src/**/*.ts", "shims/**/*.ts"],
    rules: {
      "no-restricted-globals": [
        "error",
        { name: "setTimeout", message: "Timers do not wait in the kit's engine; do not wait on or poll one." },
        { name: "setInterval", message: "The kit's engine has no repeating timers." },
      ],
    },
  },
  {
    files: ["test/**/*.ts"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
