# Eight listers, one listing: compared byte for byte, then each walk shown
# as its source has it.
title='The eight environment listers'

# The lines of a lister's source between main's braces, less the fflush,
# on one line.
walk_of() {
	sed -n '/^{/,/fflush/p' "$src/environment/$1.cpp" | sed '1d;$d' | tr -s '\t\n' '  ' |
		sed 's/^ *//;s/ *$//'
}

lesson() {
	run 'env -i HOME=/home/ana LANG=C.UTF-8 X=1 ./envlist-param-index'
	listers=
	for walk in index cursor advance postinc; do
		for p in $programs; do
			case $p in envlist-*-$walk) listers="$listers $p" ;; esac
		done
	done
	env -i HOME=/home/ana LANG=C.UTF-8 X=1 ./envlist-param-index >first
	same=yes
	for p in $listers; do
		env -i HOME=/home/ana LANG=C.UTF-8 X=1 "./$p" >listing && cmp -s first listing || same=no
	done
	if [ $same = yes ]; then
		seen '[all eight listings are identical]' ''
	else
		say '[the eight listings differ!]' ''
	fi
	for p in $listers; do
		[ -r "$src/environment/$p.cpp" ] && printf '  %s\n    %s\n' "$p" "$(walk_of "$p")"
	done | fit "$cols" 4 '' '' >"$top/shown"
	echo >>"$top/shown"
	block "$top/shown"
	note 'The same bytes from all eight.  They differ in how they reach the list (main'"'"'s third parameter, envp, or the process-wide environ) and how they walk it: an index, a cursor of their own, or the list pointer itself moved after each print or as each entry is fetched.  The two that move environ leave the process with an empty list.'
	[ $same = yes ]
}
