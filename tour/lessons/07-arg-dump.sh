# The titled dump beside the report it resembles.
title='arg-dump: arguments and environment under a title'

lesson() {
	run "./arg-dump one 'two words'"
	note 'Like the process report, without identifiers, with an empty line before each heading and the entries unindented.'
}
