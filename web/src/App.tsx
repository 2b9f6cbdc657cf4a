// Shown while the desktop client starts; the real pages replace it.
export function App() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-slate-50 text-slate-600">
      <h1 className="text-3xl font-semibold tracking-tight text-slate-900">Corvane</h1>
      <p className="text-sm">正在启动，请稍候</p>
    </main>
  );
}
