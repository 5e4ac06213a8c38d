# When 0 to 4 are all taken, open itself gives 5, and fd-exec stops.
title='fd-exec with descriptors 3 and 4 already taken'

lesson() {
	rm -f f
	run -s './fd-exec 3</dev/null 4</dev/null'
	set -- $?
	run 'od -c f'
	calls ./fd-exec 3</dev/null 4</dev/null
	if [ "$1" = 5 ]; then
		note 'With 0 to 4 all taken, open gives 5 itself.  fd-exec ended at once with status 5: "f" was created but is empty, and exec-peer never started.'
	else
		note "With 0 to 4 all taken, open should give 5 itself, and fd-exec end at once with status 5; here it ended with status $1 instead."
		return 1
	fi
}
