# One process, two reports: at a terminal both show; into a pipe the first
# is lost with the image that held it.  The terminal view comes through a
# pseudo-terminal of script's, so that it shows whatever the tour's output is.
title='exec-show: one process, two reports, and a lost buffer'

# The two views side by side where both fit the width, else one above the
# other, each under its heading.
beside() { # left right left-heading right-heading
	awk -v w="$cols" -v lt="$3" -v rt="$4" -v on="$bold" -v off="$off" '
		NR == FNR { l[++nl] = $0; next }
		{ r[++nr] = $0 }
		END {
			lw = length(lt); rw = length(rt)
			for (i = 1; i <= nl; i++) if (length(l[i]) > lw) lw = length(l[i])
			for (i = 1; i <= nr; i++) if (length(r[i]) > rw) rw = length(r[i])
			if (lw + 3 + rw <= w) {
				printf "%s%-*s   %s%s\n", on, lw, lt, rt, off
				for (i = 1; i <= nl || i <= nr; i++) {
					line = sprintf("%-*s   %s", lw, l[i], r[i])
					sub(/ +$/, "", line)
					print line
				}
			} else {
				print on lt off
				for (i = 1; i <= nl; i++) print l[i]
				print on rt off
				for (i = 1; i <= nr; i++) print r[i]
			}
		}' "$1" "$2"
}

lesson() {
	cmd='./exec-show one two'
	if command -v script >/dev/null 2>&1; then
		small script -qec "$cmd" /dev/null >at-terminal
		tr -d '\r' <at-terminal >at-terminal.txt
		small sh -c "$cmd | cat" >into-pipe
		beside at-terminal.txt into-pipe "\$ $cmd   (at a terminal)" "\$ $cmd | cat" >"$top/shown"
		echo >>"$top/shown"
		block "$top/shown"
		calls -p ./exec-show one two
		note 'At a terminal (first, through a pseudo-terminal) each line leaves at once: exec-show'"'"'s report, then self-report'"'"'s, with the same identity line, since execve keeps the process and its parent.  Into a pipe the first report was still in the output buffer when execve replaced the image, and was lost with it.'
	else
		live 16 "$cmd"
		run "$cmd | cat"
		calls -p ./exec-show one two
		note 'Into a pipe the first report is still in the output buffer when execve replaces the image, and is lost with it.'
		at_terminal_note 'at a terminal the first run shows two reports with the same identity line.'
		note '(script, from util-linux, is not installed: with it the tour shows both views side by side, the first through a pseudo-terminal.)'
	fi
}
