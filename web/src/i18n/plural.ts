// English counted words: the number in digits, a blank and the singular for exactly 1, the
// plural for every other number (0 included). Chinese texts need no such choice.
export function countedEn(n: number, one: string, other: string): string {
  return `${n} ${n === 1 ? one : other}`;
}
