#!/usr/bin/perl
# Writes the GeoIP fixture databases with MaxMind's own writer: documentation networks at known
# places, one at latitude 0, one at longitude 0, one without a location.
#   write_fixture.pl OUT.mmdb geolite|dbip
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($out, $layout) = @ARGV;
die "usage: $0 OUT.mmdb geolite|dbip\n" unless $out && $layout && $layout =~ /^(geolite|dbip)$/;
my $dbip = $layout eq 'dbip';

# [network, latitude, longitude]; undef: no location at all.
my @networks = (
  ['192.0.2.0/25',     35.6895,  139.6917],   # Tokyo
  ['192.0.2.128/25',   0,        25.0],       # on the equator: counts as missing
  ['198.51.100.0/25', -33.8688,  151.2093],   # Sydney
  ['198.51.100.128/25', 51.4779, 0],          # on the prime meridian: counts as missing
  ['203.0.113.0/25',   40.7128,  -74.006],    # New York
  ['203.0.113.128/25', undef,    undef],      # a city record without location
);

my $number = $dbip ? 'float' : 'double';
my %types = (
  location => 'map', latitude => $number, longitude => $number,
  city => 'map', names => 'map', en => 'utf8_string', country_code => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
  ip_version            => $dbip ? 4 : 6,
  record_size           => 24,
  database_type         => $dbip ? 'DBIP-City-Lite' : 'GeoLite2-City',
  languages             => ['en'],
  description           => { en => 'Kavrelo test fixture' },
  remove_reserved_networks => 0,
  map_key_type_callback => sub { $types{ $_[0] } },
);
for my $entry (@networks) {
  my ($network, $lat, $lon) = @$entry;
  my $record;
  if ($dbip) {
    $record = { country_code => 'ZZ' };
    if (defined $lat) { $record->{latitude} = $lat; $record->{longitude} = $lon; }
  } else {
    $record = { city => { names => { en => 'Fixture' } } };
    $record->{location} = { latitude => $lat, longitude => $lon } if defined $lat;
  }
  $tree->insert_network($network, $record);
}
open my $fh, '>:raw', $out or die "cannot write $out: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $out: $!\n";
