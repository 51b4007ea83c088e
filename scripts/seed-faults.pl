#!/usr/bin/env perl
# Reads the list of seeded faults (scripts/seed-faults.list) and applies them to copies of the
# module's sources. The one reader of the list: the seeded-fault run (scripts/seed-faults.sh) and
# the build of the test-only module variants (tests/seeded) both go through it.
#
# Usage:
#   seed-faults.pl ids LIST                      every fault's id, in the list's order
#   seed-faults.pl kind LIST ID                  the fault's kind
#   seed-faults.pl files LIST ID                 the files the fault changes (from the module folder)
#   seed-faults.pl check LIST MODULE [ID...]     every change of each fault (default: all) applies
#                                                to the sources in MODULE; names each that does not
#                                                and fails if any
#   seed-faults.pl variant LIST ID MODULE OUT    copies MODULE's src/ and include/ into OUT (made
#                                                anew) and applies fault ID there
# A change applies when its text occurs exactly once in its file, after the fault's earlier changes.
use strict;
use warnings;
use File::Copy qw(copy);
use File::Path qw(make_path remove_tree);

$| = 1;

my %kinds = map { $_ => 1 } qw(argument release-extra release-missing after-deletion borrowed-released
                               held-raw result-tested result-untested null-check guard protect-this
                               exception result-code live-lookup);

# The faults of the list, in order: { id, kind, changes => [{ file, find, replace, line }] }.
sub read_list {
  my ($list) = @_;
  open(my $in, "<", $list) or die "seed-faults: cannot read $list: $!\n";
  my (@faults, %by_id);
  while (my $line = <$in>) {
    chomp $line;
    next if $line =~ /^\s*(#|$)/;
    my @fields = split /\t/, $line, -1;
    die "$list:$.: " . scalar(@fields) . " fields, not 6 (id, kind, file, text, replacement, what)\n"
      if @fields != 6;
    my ($id, $kind, $file, $find, $replace) = @fields;
    die "$list:$.: unknown kind '$kind'\n" unless $kinds{$kind};
    die "$list:$.: nothing to replace\n" if $find eq "";
    for ($find, $replace) { s/\\n/\n/g; s/\\t/\t/g; }
    my $fault = $by_id{$id};
    if (!$fault) {
      $fault = $by_id{$id} = { id => $id, kind => $kind, changes => [] };
      push @faults, $fault;
    } elsif ($faults[-1] != $fault) {
      die "$list:$.: the lines of fault $id are not together\n";
    }
    push @{ $fault->{changes} }, { file => $file, find => $find, replace => $replace, line => $. };
  }
  return (\@faults, \%by_id);
}

sub fault {
  my ($by_id, $id) = @_;
  return $by_id->{$id} // die "seed-faults: $id is not in the list\n";
}

sub slurp {
  my ($path) = @_;
  open(my $f, "<", $path) or return undef;
  local $/;
  my $text = <$f>;
  close $f;
  return $text;
}

# Applies the fault's changes to the files below $tree in memory; returns the changed texts by file
# and the problems found (a change whose text does not occur exactly once).
sub apply_changes {
  my ($fault, $tree) = @_;
  my (%texts, @problems);
  my $n = 0;
  for my $change (@{ $fault->{changes} }) {
    ++$n;
    my $file = $change->{file};
    $texts{$file} //= slurp("$tree/$file");
    if (!defined $texts{$file}) {
      push @problems, "$fault->{id} (change $n, list line $change->{line}): no file $file";
      next;
    }
    my $find = $change->{find};
    my $count = () = $texts{$file} =~ /\Q$find\E/g;
    if ($count != 1) {
      push @problems, "$fault->{id} (change $n, list line $change->{line}): its text occurs $count times in $file";
      next;
    }
    $texts{$file} =~ s/\Q$find\E/$change->{replace}/;
  }
  return (\%texts, \@problems);
}

sub copy_tree {
  my ($from, $to) = @_;
  make_path($to);
  opendir(my $dir, $from) or die "seed-faults: cannot read $from: $!\n";
  for my $name (sort readdir $dir) {
    next if $name eq "." || $name eq "..";
    if (-d "$from/$name") {
      copy_tree("$from/$name", "$to/$name");
    } else {
      copy("$from/$name", "$to/$name") or die "seed-faults: cannot copy $from/$name: $!\n";
    }
  }
  closedir $dir;
}

my $command = shift @ARGV // "";
my $list = shift @ARGV // die "usage: seed-faults.pl ids|kind|files|check|variant LIST ...\n";
my ($faults, $by_id) = read_list($list);

if ($command eq "ids") {
  print "$_->{id}\n" for @$faults;
} elsif ($command eq "kind") {
  print fault($by_id, $ARGV[0] // die "seed-faults.pl kind LIST ID\n")->{kind}, "\n";
} elsif ($command eq "files") {
  my %seen;
  my $fault = fault($by_id, $ARGV[0] // die "seed-faults.pl files LIST ID\n");
  print "$_\n" for grep { !$seen{$_}++ } map { $_->{file} } @{ $fault->{changes} };
} elsif ($command eq "check") {
  my $module = shift @ARGV // die "seed-faults.pl check LIST MODULE [ID...]\n";
  my @checked = @ARGV ? map { fault($by_id, $_) } @ARGV : @$faults;
  my ($stale, @problems) = (0);
  for my $fault (@checked) {
    my (undef, $found) = apply_changes($fault, $module);
    ++$stale if @$found;
    push @problems, @$found;
  }
  print STDERR "seed-faults: $_\n" for @problems;
  printf "seed-faults: %d of %d faults apply to %s\n", @checked - $stale, scalar(@checked), $module;
  exit($stale ? 1 : 0);
} elsif ($command eq "variant") {
  my ($id, $module, $out) = @ARGV;
  die "seed-faults.pl variant LIST ID MODULE OUT\n" unless defined $out;
  my $fault = fault($by_id, $id);
  my ($texts, $problems) = apply_changes($fault, $module);
  die join("", map { "seed-faults: $_\n" } @$problems) if @$problems;
  remove_tree("$out/src", "$out/include");
  copy_tree("$module/$_", "$out/$_") for qw(src include);
  for my $file (sort keys %$texts) {
    open(my $o, ">", "$out/$file") or die "seed-faults: cannot write $out/$file: $!\n";
    print $o $texts->{$file};
    close $o or die "seed-faults: cannot write $out/$file: $!\n";
  }
} else {
  die "usage: seed-faults.pl ids|kind|files|check|variant LIST ...\n";
}
