# Descriptor 5, open on "f" after its A, kept across execv.
title='fd-exec: descriptor 5 kept across execv'

lesson() {
	rm -f f
	run ./fd-exec
	run 'od -c f'
	calls ./fd-exec
	note 'fd-exec opened "f", moved it onto descriptor 5 and wrote A, then replaced itself with exec-peer: same process, whose parent is the shell that started fd-exec.  Descriptor 5 was still open at position 1, so the B landed after the A: the calls show 5<f> before execve and after it.'
}
