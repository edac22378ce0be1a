// The root component; for now a placeholder with the product name.
export function App() {
  return <main className="app-placeholder">Vesk</main>;
}
